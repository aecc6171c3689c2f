#pragma once
// One folder's listing by the rules every listing follows (FileEnumeration's and the search's
// one-pass walk's): folders are reached from the drive's root one name at a time, never through a
// link and never off the drive's file system; names holding a backslash and mount points are left
// out; every entry's kind is known and gives its attribute word; a listing of folder + "\" +
// pattern must fit in a Linux path; the kept entries come sorted ("." and ".." first, then by
// upper-cased name, ties by bytes). Errors are the codes of win_types.h; nothing throws.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dir_reader.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "base/win_types.h"

namespace kelvane::platform {

// Where a folder lies, as far as its listing cares. Small; each child's is made from its parent's.
struct FolderPlace {
    std::size_t linuxLength = 0;             // the length of the folder's Linux path
    const std::string* mountWay = nullptr;   // set when mount points lie in or below the folder
};

// A folder reached for listing: its handle (may be closed while the place is kept) and its place.
struct ListedFolder {
    FolderHandle handle;
    FolderPlace place;
};

// The folders below one start folder, as a listing or a walk reaches them, with the mount points
// in and below it noted once. Const members may be called from several threads at once.
class FolderTree {
public:
    // start: a split Windows path without "..".
    explicit FolderTree(const SplitPath& start);
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // The start folder's place, known before it is opened (so a listing's length is checked first).
    const FolderPlace& StartPlace() const { return startPlace_; }
    // Opens the start folder; forReading: it can be listed. ERROR_PATH_NOT_FOUND (missing, not a
    // folder, a link on the way, off the drive), ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE.
    DWORD OpenStart(bool forReading, ListedFolder& out);
    // Opens the sub-folder `name` that parent's listing gave (as listedInode) by the same rules;
    // parent's handle must be open. forReading false: only to reach folders below it.
    DWORD OpenChild(const ListedFolder& parent, std::string_view name, std::uint64_t listedInode, bool forReading,
                    ListedFolder& out) const;
    // The names in the folder that are mount points, or nullptr when there are none.
    const std::vector<std::string>* MountedIn(const FolderPlace& place) const;

private:
    SplitPath start_;
    FolderPlace startPlace_;
    std::uint64_t stayOn_ = 0;   // the device every folder must be on (0: any)
    std::unordered_map<std::string, std::vector<std::string>> mounted_;
    std::unordered_set<std::string> ways_;
};

// True when a listing of the folder with this pattern fits in a Linux path.
bool ListingFits(const FolderPlace& place, std::string_view pattern);

// One entry a listing shows.
struct ListedEntry {
    std::string_view name;                 // into the listing's buffer: valid until its next Read
    EntryKind kind = EntryKind::Unknown;   // never Unknown
    DWORD attributes = 0;                  // AttributesOf(kind, name, false)
    std::uint64_t inode = 0;               // d_ino
    std::uint64_t tag = 0;                 // what the selection said; never 0 for a kept entry
};

// What to keep of a folder: a nonzero tag keeps the entry and travels with it.
using ListingSelection = std::function<std::uint64_t(const ListedEntry&)>;

// Lists folders one at a time into one reusable buffer (one per thread).
class FolderListing {
public:
    explicit FolderListing(std::size_t initialBufferBytes = 64 * 1024);

    // Reads the folder (opened for reading), offers each entry it shows to `select` ("." and ".."
    // only when withDots) and keeps those tagged, sorted. mounted: the names in it that are mount
    // points (FolderTree::MountedIn). ERROR_ACCESS_DENIED or ERROR_INVALID_HANDLE when it cannot be
    // read (nothing kept).
    DWORD Read(const FolderHandle& folder, const std::vector<std::string>* mounted, bool withDots,
               const ListingSelection& select);
    const std::vector<ListedEntry>& Entries() const { return kept_; }

private:
    DirReader reader_;
    std::vector<DirEntry> listed_;
    std::vector<ListedEntry> kept_;
};

// A kept entry's birth, read now (one stat): 0 when the name no longer holds the listed inode or
// the file system keeps no birth.
std::uint64_t BirthOf(const FolderHandle& folder, const ListedEntry& entry);
// The same stat, whole: false when the name no longer holds the listed inode (or cannot be read).
bool StatListed(const FolderHandle& folder, const ListedEntry& entry, EntryStat& out);

// A kept entry's attribute word with the read-only bit: set for a regular file no one may write
// (one stat).
DWORD AttributesWithReadOnly(const FolderHandle& folder, const ListedEntry& entry);

// Blocks the calling thread has had read from a disk so far (its own reads, not the cache's): a
// walk that sees this grow waits for the disk, and more reads in flight pay.
std::uint64_t DiskBlocksReadByThisThread();

}  // namespace kelvane::platform
