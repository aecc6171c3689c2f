#pragma once
// Windows-shaped file operations over Linux: find first/next/close with a pattern and an attribute
// mask, set attributes, delete file. Every call takes a Windows path (see paths.h), returns an
// error code from win_types.h (ERROR_SUCCESS on success) and never throws. Paths are resolved from
// the drive root one folder at a time, never following a link and never leaving the drive's file
// system, so nothing but the entry a path names is ever touched.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/win_types.h"
#include "platform/trash.h"

namespace kelvane::platform {

// One entry as the enumeration delivers it.
struct FindData {
    std::string name;          // the entry's name, bytes as stored
    DWORD attributes = 0;      // attribute word (see AttributesOf)
    std::uint64_t inode = 0;   // d_ino of the entry
    std::uint64_t birth = 0;   // creation time in ns (only when asked for; 0: unknown)
    // Read with the birth (one statx): the stamps the deletion's identity check compares.
    bool stamped = false;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::int64_t atimeNs = 0;   // read with the stamps, never compared (reading a file changes it)
    std::uint32_t owner = 0;
};

// Linux entry kinds as getdents reports them (d_type), for AttributesOf.
enum class EntryKind { Regular, Directory, Symlink, Fifo, Socket, CharDevice, BlockDevice, Unknown };

// The attribute word of an entry, from what getdents gives:
//   regular file  archive; + hidden for a dot name; + read-only when readOnly (no one may write)
//   directory     directory; + hidden for a dot name
//   symlink       system + reparse point (never directory)
//   fifo, socket, device, unknown   system
DWORD AttributesOf(EntryKind kind, std::string_view name, bool readOnly);

// The attribute rule: with mask M an entry is delivered when (attributes & ((~M) & 30)) == 0.
inline bool AttributesPass(DWORD attributes, DWORD mask) {
    return (attributes & ((~mask) & 30u)) == 0;
}

// Enumeration of one folder: First(pattern path, mask) with pattern path = folder + "\" + pattern
// (e.g. "C:\TEMP\*.tmp"). Entries come sorted (upper-cased names, ties by bytes; "." and ".."
// first), filtered by the wildcard and by the attribute rule. Mount points of other file systems
// and names holding a backslash are left out. The read-only bit is computed (one fstatat per
// regular file) only when wantReadOnly is set, the birth and the stamps of each delivered entry
// only when wantBirth is set.
class FileEnumeration {
public:
    FileEnumeration();
    ~FileEnumeration();
    FileEnumeration(const FileEnumeration&) = delete;
    FileEnumeration& operator=(const FileEnumeration&) = delete;

    // ERROR_SUCCESS and the first entry; ERROR_FILE_NOT_FOUND when no entry matches;
    // ERROR_PATH_NOT_FOUND when the folder cannot be reached; ERROR_ACCESS_DENIED when it cannot
    // be read; ERROR_FILENAME_EXCED_RANGE when the path is too long. After a failure the
    // enumeration is closed.
    DWORD First(std::string_view patternPath, DWORD attributeMask, FindData& out, bool wantReadOnly = false,
                bool wantBirth = false);
    // ERROR_SUCCESS and the next entry, or ERROR_NO_MORE_FILES.
    DWORD Next(FindData& out);
    // Releases the enumeration; harmless when already closed.
    void Close();
    bool IsOpen() const;
    // The device and inode of the folder being listed (valid after a successful First).
    std::uint64_t FolderDevice() const;
    std::uint64_t FolderInode() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The inodes of the folders from the first one below the drive root down to an entry, the entry's
// own inode last; read like a std::vector. The folders' part is shared: the entries listed in one
// folder all point to that folder's one copy, so a listed row costs its own inode only.
class InodeChain {
public:
    using Folders = std::shared_ptr<const std::vector<std::uint64_t>>;

    InodeChain() = default;
    InodeChain(std::initializer_list<std::uint64_t> inodes) : InodeChain(std::vector<std::uint64_t>(inodes)) {}
    InodeChain(const std::vector<std::uint64_t>& inodes);   // implicit: a chain reads as its vector
    // The entry `inode` inside the folder whose own chain `folder` is (null: the drive root).
    InodeChain(Folders folder, std::uint64_t inode);

    std::size_t size() const { return folders_ ? folders_->size() + 1 : 0; }
    bool empty() const { return !folders_; }
    std::uint64_t operator[](std::size_t i) const { return i < folders_->size() ? (*folders_)[i] : entry_; }
    std::uint64_t back() const { return entry_; }
    // Becomes the chain of the entry `inode` inside the one this chain names.
    void push_back(std::uint64_t inode);
    // This whole chain as the folders' part of the entries inside it (the drive root's when empty).
    Folders AsFolder() const;
    // The folders' part (every element but the last); null when empty.
    const Folders& FolderPart() const { return folders_; }
    std::vector<std::uint64_t> ToVector() const;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::uint64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::uint64_t*;
        using reference = std::uint64_t;
        const_iterator() = default;
        const_iterator(const InodeChain* chain, std::size_t at) : chain_(chain), at_(at) {}
        std::uint64_t operator*() const { return (*chain_)[at_]; }
        const_iterator& operator++() { ++at_; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++at_; return old; }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    private:
        const InodeChain* chain_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const InodeChain& a, const InodeChain& b);

private:
    Folders folders_;            // null: the empty chain
    std::uint64_t entry_ = 0;
};

namespace detail {
// The folders' part of the entries right below a drive root: one shared empty chain.
inline const InodeChain::Folders& DriveRootFolders() {
    static const InodeChain::Folders none = std::make_shared<const std::vector<std::uint64_t>>();
    return none;
}
}  // namespace detail

inline InodeChain::InodeChain(const std::vector<std::uint64_t>& inodes) {
    if (inodes.empty()) return;
    folders_ = inodes.size() == 1 ? detail::DriveRootFolders()
                                  : std::make_shared<const std::vector<std::uint64_t>>(inodes.begin(), inodes.end() - 1);
    entry_ = inodes.back();
}

inline InodeChain::InodeChain(Folders folder, std::uint64_t inode)
    : folders_(folder ? std::move(folder) : detail::DriveRootFolders()), entry_(inode) {}

inline void InodeChain::push_back(std::uint64_t inode) {
    folders_ = AsFolder();
    entry_ = inode;
}

inline InodeChain::Folders InodeChain::AsFolder() const {
    if (!folders_) return detail::DriveRootFolders();
    auto whole = std::make_shared<std::vector<std::uint64_t>>();
    whole->reserve(size());
    whole->assign(folders_->begin(), folders_->end());
    whole->push_back(entry_);
    return whole;
}

inline std::vector<std::uint64_t> InodeChain::ToVector() const { return std::vector<std::uint64_t>(begin(), end()); }

inline bool operator==(const InodeChain& a, const InodeChain& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return a.entry_ == b.entry_ && (a.folders_ == b.folders_ || *a.folders_ == *b.folders_);
}

// Who an entry was when it was listed: the device of its drive, the inode of every folder from
// the first one below the drive root down to the entry itself (the last element is the entry),
// and the entry's birth, which tells a new file apart from the deleted one whose inode number it
// was given (0 where the file system keeps none; compared all the same, so that a 0 cannot stand
// for "any").
struct EntryIdentity {
    std::uint64_t device = 0;
    InodeChain inodes;
    std::uint64_t birth = 0;
    // The entry's stamps when it was listed, when `stamped` (read with the birth): a file whose
    // size, modification or status-change time differs from them is not deleted, as its content,
    // its names or its mode changed since. allocated (the bytes of its blocks) is not compared.
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;   // stx_blocks * 512
    std::int64_t mtimeNs = 0;      // ns since the epoch
    std::int64_t ctimeNs = 0;
    bool stamped = false;
    bool folder = false;           // a folder (listed as its name matched; never deleted)
    // Read with the stamps, for the rules that keep rows (an age by access, the user's own files);
    // never compared, as reading a file changes its access time.
    std::int64_t atimeNs = 0;
    std::uint32_t owner = 0;
    bool empty() const { return inodes.empty(); }
    // Records the stamps read with the birth.
    void Stamp(std::uint64_t sizeNow, std::uint64_t allocatedNow, std::int64_t mtimeNow, std::int64_t ctimeNow,
               std::int64_t atimeNow = 0, std::uint32_t ownerNow = 0) {
        size = sizeNow;
        allocated = allocatedNow;
        mtimeNs = mtimeNow;
        ctimeNs = ctimeNow;
        atimeNs = atimeNow;
        owner = ownerNow;
        stamped = true;
    }
};

// The identity of the entry a Windows path names now (each folder from the drive root down, then
// the entry, with its birth and stamps), resolved without following links.
// ERROR_PATH_NOT_FOUND / ERROR_FILE_NOT_FOUND.
DWORD IdentifyPath(std::string_view path, EntryIdentity& out);

// A set of files by device and inode (a deletion session's files that count as in use whatever
// the check says: tests).
class OpenFileSet {
public:
    bool contains(std::uint64_t device, std::uint64_t inode) const;
    std::size_t size() const { return set_.size(); }
    void insert(std::uint64_t device, std::uint64_t inode);
private:
    struct Hash { std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept; };
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, Hash> set_;
};

// Replaces a file's attributes. Only the read-only bit means something on Linux: without it (e.g.
// FILE_ATTRIBUTE_ARCHIVE or FILE_ATTRIBUTE_NORMAL 0x80) a regular file gains the owner's write
// permission (clearing read-only); with it, every write permission is taken away. A link, a folder
// or a special file succeeds unchanged. ERROR_PATH_NOT_FOUND / ERROR_FILE_NOT_FOUND /
// ERROR_ACCESS_DENIED as Windows would give them.
DWORD SetFileAttributes(std::string_view path, DWORD attributes);

// How a removal tells whether another program uses a regular file.
//   None   it does not ask (the file goes like any other);
//   Lease  the file is opened (read-only, not following a link, never blocking) and given a write
//          lease, which the kernel grants only while no other open file description of it exists
//          anywhere: no descriptor in any process or thread, no memory mapping (also one whose
//          descriptor was closed), no running program, no loop device, no overlay mount above it.
//          The name goes while the lease is held, so a program that opens the file meanwhile
//          waits until the name is gone. A file in use stays (ERROR_SHARING_VIOLATION); a file
//          whose use cannot be told (no lease can be had: another user's file without CAP_LEASE,
//          a file system without leases, a file this user cannot open) stays too
//          (ERROR_CANT_ACCESS_FILE). Nothing of another process is looked at.
enum class InUseCheck : std::uint8_t { None, Lease };

// Removes exactly one non-directory entry (a regular file, or a link itself, never its target).
// Fails with ERROR_ACCESS_DENIED on a folder, on a special file (FIFO, socket, device) and on a
// read-only file (no write permission for anyone); ERROR_PATH_NOT_FOUND for a relative path.
// With identity given, every folder on the way and the entry itself must still be the inode that
// was listed, born when it was (else ERROR_NOT_SAME_OBJECT), and with the stamps recorded when it
// was listed (else ERROR_FILE_INVALID; an identity without stamps: ERROR_INVALID_DATA); inUse
// says how files in use are told.
DWORD DeleteFile(std::string_view path, const EntryIdentity* identity = nullptr, InUseCheck inUse = InUseCheck::None);

// Deletes the listed rows of one command, one after another: each path goes as DeleteFile would
// remove it with its identity and InUseCheck::Lease, with these differences. The lease is taken on
// the descriptor that also serves the identity check (one open per file), and the name is not
// removed where it stands: it is first renamed to a private name in the same folder (never over
// another entry), the entry under that name is checked to be the leased file, and only then is it
// removed; had another file been put in the listed file's place in the meantime (saved over it),
// that file is given its name back. A file system that cannot rename without replacing removes
// the name where it stands, after a last look that it is the leased file. A file whose use cannot
// be told goes all the same where the session was told that such files may go (the user agreed).
// A file of which the session removed another name may go although that removal changed its
// status-change time. A read-only file goes as if its read-only bit had been cleared just before,
// by a user who may clear it (its owner, or root), yet no mode changes: Linux removes a name
// without write permission on the file, so a file that stays, and the other names of a file that
// goes, keep their mode. And the folders verified for one row stay open for the next: a row
// reuses the folders it shares with the previous one (same names, same listed inodes) and opens
// only the rest. A folder moved elsewhere while the session holds it is therefore still followed,
// to the very entries that were listed.
// A session that only checks does every one of these checks, the lease included, and removes
// nothing: ERROR_SUCCESS then says that the entry would go.
// Only drive paths (X:\...) are taken (else ERROR_PATH_NOT_FOUND); a row without identity is
// resolved afresh from the drive root. Not for use by two threads at once (a deletion on several
// threads gives each its own session).
// What went with a name a session removed: the bytes of the file's blocks, and whether that was
// its last name (then they are free once no process holds the file open).
struct RemovedFile {
    std::uint64_t allocated = 0;
    bool lastName = false;
    bool trashed = false;   // it went to the trash (trash), not away
    TrashedFile trash;
};

// Whether files in use can be told here at all: this process can take a write lease (leases are
// enabled and no sandbox refuses them). False, a deletion keeps every file and asks before it
// starts.
bool OpenFilesCheckable();

struct DeletionSessionOptions {
    bool uncheckedMayGo = false;   // a file whose use cannot be told goes all the same (the user agreed)
    bool checkOnly = false;        // every check, nothing removed
    OpenFileSet alsoInUse;         // files that count as in use whatever the check says (tests)
    // Given: each file goes to the trash of its file system (trash.h) instead of away, after the
    // same checks, with this deletion time (seconds since the epoch); a file whose file system has
    // no usable trash stays (ERROR_NOT_SUPPORTED). Only a file that can be opened goes there: one
    // whose use cannot be told stays even where such files may go.
    std::optional<std::int64_t> trashTime;
};

class DeletionSession {
public:
    explicit DeletionSession(DeletionSessionOptions options = {});
    ~DeletionSession();
    DeletionSession(const DeletionSession&) = delete;
    DeletionSession& operator=(const DeletionSession&) = delete;

    // ERROR_SUCCESS when the entry is gone (would go, checking only); else, and nothing changed:
    // ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_NOT_SAME_OBJECT (not the listed entry),
    // ERROR_FILE_INVALID (the listed entry, but its size, modification or status-change time
    // changed), ERROR_INVALID_DATA (listed without its stamps: it cannot be told from a changed
    // file), ERROR_ACCESS_DENIED (a folder, a special file, someone else's read-only file, a folder
    // the user may not write), ERROR_SHARING_VIOLATION (in use), ERROR_CANT_ACCESS_FILE (its use
    // cannot be told), ERROR_WRITE_PROTECT, ERROR_FILENAME_EXCED_RANGE.
    // removed, when given, is filled when the entry went.
    DWORD DeleteListed(std::string_view path, const EntryIdentity& identity, RemovedFile* removed = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Test hook: the number of path-resolution steps done so far (to prove a pass is linear).
std::uint64_t ResolveStepsForTesting();
// Test hook: runs in a session between the lease and the removal of each regular file (the
// private name chosen, nothing renamed yet); null to stop.
void BeforeRemovalForTesting(std::function<void(int folderFd, const char* name)> hook);

}  // namespace kelvane::platform
