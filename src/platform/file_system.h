#pragma once
// Windows-shaped file operations over Linux: find first/next/close with a pattern and an attribute
// mask, set attributes, delete file. Every call takes a Windows path (see paths.h), returns an
// error code from win_types.h (ERROR_SUCCESS on success) and never throws. Paths are resolved from
// the drive root one folder at a time, never following a link and never leaving the drive's file
// system, so nothing but the entry a path names is ever touched.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/win_types.h"

namespace kelvane::platform {

// One entry as the enumeration delivers it.
struct FindData {
    std::string name;          // the entry's name, bytes as stored
    DWORD attributes = 0;      // attribute word (see AttributesOf)
    std::uint64_t inode = 0;   // d_ino of the entry
    std::uint64_t birth = 0;   // creation time in ns (only when asked for; 0: unknown)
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
// regular file) only when wantReadOnly is set, the birth of each delivered entry only when
// wantBirth is set.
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

// Who an entry was when it was listed: the device of its drive and the inode of every folder from
// the first one below the drive root down to the entry itself (the last element is the entry),
// and the entry's birth, which tells a new file apart from the deleted one whose inode number it
// was given (0: not recorded, or the file system keeps none).
struct EntryIdentity {
    std::uint64_t device = 0;
    std::vector<std::uint64_t> inodes;
    std::uint64_t birth = 0;
    bool empty() const { return inodes.empty(); }
};

// The identity of the entry a Windows path names now (each folder from the drive root down, then
// the entry), resolved without following links. ERROR_PATH_NOT_FOUND / ERROR_FILE_NOT_FOUND.
DWORD IdentifyPath(std::string_view path, EntryIdentity& out);

// The files held open by processes visible to this user: (device, inode) pairs read from
// /proc/*/fd once. Deletion refuses these, as Windows refuses to delete a file in use.
class OpenFileSet {
public:
    static OpenFileSet Read();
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

// Removes exactly one non-directory entry (a regular file, or a link itself, never its target).
// Fails with ERROR_ACCESS_DENIED on a folder, on a special file (FIFO, socket, device) and on a
// read-only file (no write permission for anyone); ERROR_PATH_NOT_FOUND for a relative path.
// With identity given, every folder on the way and the entry itself must still be the inode that
// was listed, and the entry born when it was, if that was recorded (else ERROR_NOT_SAME_OBJECT); with openFiles given, a file in the set is refused
// with ERROR_SHARING_VIOLATION.
DWORD DeleteFile(std::string_view path, const EntryIdentity* identity = nullptr,
                 const OpenFileSet* openFiles = nullptr);

// Test hook: the number of path-resolution steps done so far (to prove a pass is linear).
std::uint64_t ResolveStepsForTesting();

}  // namespace kelvane::platform
