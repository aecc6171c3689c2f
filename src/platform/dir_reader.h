#pragma once
// Link-free folder access for walkers: a FolderHandle is opened from its parent's handle one name
// at a time (never through a link, optionally never off one device), and a DirReader lists a folder
// with large getdents64 reads into one reusable buffer: name, kind and inode per entry, no stat.
// Errors are the codes of win_types.h; nothing throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "base/win_types.h"

namespace kelvane::platform {

// What one statx (without following a link) says about an entry. Times are nanoseconds since the
// epoch, held at the int64 limits for times before 1678 or after 2262 (never wrapped around).
struct EntryStat {
    EntryKind kind = EntryKind::Unknown;
    std::uint32_t mode = 0;      // permission bits (st_mode & 07777)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;     // creation time in ns since the epoch; 0 when the file system keeps none
    std::uint32_t owner = 0;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0; // bytes of the blocks it holds
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::int64_t atimeNs = 0;
    std::uint64_t links = 0;     // names it has
};

// Seconds and nanoseconds as nanoseconds since the epoch, held at the int64 limits.
std::int64_t NsSinceEpoch(std::int64_t seconds, std::uint32_t nanoseconds);

// One statx of the entry `name` in the folder dirFd, not following a link; with name "" the
// descriptor's own file (dirFd may then be any open file). ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE, ERROR_PATH_NOT_FOUND.
DWORD StatAt(int dirFd, const char* name, EntryStat& out);

// An open folder (owns its descriptor; movable, not copyable).
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens an absolute Linux folder (a drive root; links in this configured path are followed).
    // device != 0: the folder must be on that device. forReading: the handle can be listed (needs
    // read permission); otherwise it only serves to reach names below it (search permission).
    // ERROR_PATH_NOT_FOUND (missing, not a folder, other device), ERROR_ACCESS_DENIED.
    static DWORD OpenStart(const std::string& linuxPath, std::uint64_t device, bool forReading, FolderHandle& out);
    // Opens the sub-folder `name` (one name, no '/') without following a link; the same rules.
    DWORD OpenChild(std::string_view name, std::uint64_t device, bool forReading, FolderHandle& out) const;
    // As OpenChild on this folder's own device, for a walk that listed the sub-folder as `inode`:
    // where the kernel can tell a mount point itself this is one system call (no stat), and the
    // handle reports this folder's device and the listed inode.
    DWORD OpenListedChild(std::string_view name, std::uint64_t inode, bool forReading, FolderHandle& out) const;
    // One fstatat of the entry `name` in this folder, not following a link.
    // ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND.
    DWORD StatEntry(std::string_view name, EntryStat& out) const;
    // A second handle on the same open folder (for another thread), without touching the disk.
    // ERROR_INVALID_HANDLE when this one is closed or no descriptor is left.
    DWORD Duplicate(FolderHandle& out) const;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    void Close();

private:
    DWORD adopt(int fd, std::uint64_t device, bool forReading);
    int fd_ = -1;
    bool readable_ = false;
    mutable bool listed_ = false;   // read from: a new listing starts from the beginning
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    friend class DirReader;
};

// One listed entry. name points into the reader's buffer and is followed by a NUL byte; it stays
// valid until the reader's next Read.
struct DirEntry {
    std::string_view name;
    EntryKind kind = EntryKind::Unknown;   // from d_type; Unknown when the file system does not say
    std::uint64_t inode = 0;               // d_ino
};

class DirReader {
public:
    explicit DirReader(std::size_t initialBufferBytes = 64 * 1024);
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // Lists the whole folder ("." and ".." as the file system gives them, in its order) into out
    // (replacing its contents). The folder must have been opened forReading.
    // ERROR_ACCESS_DENIED when it cannot be read, ERROR_INVALID_HANDLE for a handle not open for reading.
    DWORD Read(const FolderHandle& folder, std::vector<DirEntry>& out);

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace kelvane::platform
