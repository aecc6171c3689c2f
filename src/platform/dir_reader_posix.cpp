/*
 * Opens folders relative to already open ones, stats their entries and lists them through direct
 * Linux system calls. A walk starts with OpenStart, lists the handle with DirReader::Read and goes
 * down with OpenChild or OpenListedChild, passing a single name each time. adopt checks a newly
 * opened descriptor and stores it in a handle, while the openat2 route lets the kernel make those
 * checks. Two process-wide atomics are shared by all handles: a count of open steps and a flag
 * saying whether openat2 is still worth trying.
 */
#include "platform/dir_reader.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

// Counts attempts to open a folder, successful or not; relaxed order is enough because no other
// data depend on it. An OpenListedChild that falls back after trying openat2 counts twice, once
// here and once in OpenChild.
std::atomic<std::uint64_t> g_resolveSteps{0};
// Cleared when the kernel (or a sandbox) turns openat2 down; OpenListedChild then stats.
std::atomic<bool> g_openat2{true};

// The layout getdents64 writes (the kernel's struct linux_dirent64).
struct RawDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // Stands for a name of varying length that runs on to the end of the record. The struct serves
    // only for its field offsets; no object of it is made.
    char d_name[1];
};

EntryKind kindOfType(unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::Regular;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK: return EntryKind::Symlink;
    case DT_FIFO: return EntryKind::Fifo;
    case DT_SOCK: return EntryKind::Socket;
    case DT_CHR: return EntryKind::CharDevice;
    case DT_BLK: return EntryKind::BlockDevice;
    default: return EntryKind::Unknown;
    }
}

EntryKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    if (S_ISCHR(mode)) return EntryKind::CharDevice;
    if (S_ISBLK(mode)) return EntryKind::BlockDevice;
    return EntryKind::Unknown;
}

// On the way to a folder whatever is missing or in the way (a link, a file) makes the path not found.
DWORD openError(int err) {
    // Only a refused access and an overlong name keep their own code.
    const DWORD rc = ErrorFromErrno(err, ERROR_PATH_NOT_FOUND);
    return rc == ERROR_ACCESS_DENIED || rc == ERROR_FILENAME_EXCED_RANGE ? rc : ERROR_PATH_NOT_FOUND;
}

// A '/' would let one open pass through several folders, and a NUL would cut the C string short,
// so that "a\0b" would open "a".
bool isPlainName(std::string_view name) {
    return !name.empty() && !IsDotEntry(name) && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Copies a name into buf as a C string: ERROR_SUCCESS; ERROR_FILENAME_EXCED_RANGE when it is longer
// than kMaxLinuxName bytes; `notPlain` for an empty or dot name or one holding '/' or NUL.
using NameBuffer = char[kMaxLinuxName + 1];
// The form is checked before the length, so an overlong name holding a '/' gives notPlain. The
// buffer has one byte more than the longest name, for the closing NUL.
DWORD CopyName(std::string_view name, NameBuffer& buf, DWORD notPlain) {
    if (!isPlainName(name)) return notPlain;
    if (name.size() > kMaxLinuxName) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    return ERROR_SUCCESS;
}

// An O_PATH descriptor needs no read permission on the folder and can serve as the base of openat,
// but getdents64 does not work on it.
int openFlags(bool forReading) {
    return (forReading ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

}  // namespace

// Takes over fd after checking it is a folder on the wanted device.
DWORD FolderHandle::adopt(int rawFd, std::uint64_t device, bool forReading) {
    // Owns the descriptor from here on, so a failed check closes it.
    UniqueFd fd(rawFd);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (device != 0 && static_cast<std::uint64_t>(st.st_dev) != device))
        return ERROR_PATH_NOT_FOUND;
    // The old folder is let go only after the checks, so a refused one leaves the handle as it
    // was.
    Close();
    fd_ = fd.release();
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    readable_ = forReading;
    listed_ = false;
    return ERROR_SUCCESS;
}

std::uint64_t ResolveStepsForTesting() { return g_resolveSteps.load(std::memory_order_relaxed); }

FolderHandle::~FolderHandle() { Close(); }

// The source is left with fd_ at -1, so its destructor closes nothing.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      readable_(other.readable_),
      listed_(other.listed_),
      device_(other.device_),
      inode_(other.inode_) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // On self-assignment Close would shut the very descriptor that is to be kept.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        readable_ = other.readable_;
        listed_ = other.listed_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

void FolderHandle::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting this makes a second Close harmless; otherwise it could close a number the system
    // has since given to another file.
    fd_ = -1;
    readable_ = false;
    listed_ = false;
    device_ = 0;
    inode_ = 0;
}

DWORD FolderHandle::OpenStart(const std::string& linuxPath, std::uint64_t device, bool forReading,
                              FolderHandle& out) {
    // A relative path would depend on the current directory, and c_str() would end at an embedded
    // NUL.
    if (linuxPath.empty() || linuxPath.front() != '/' || linuxPath.find('\0') != std::string::npos)
        return ERROR_PATH_NOT_FOUND;
    g_resolveSteps.fetch_add(1, std::memory_order_relaxed);
    // The start folder is configured (a drive root, or "/"): links in it are the administrator's.
    const int fd = ::open(linuxPath.c_str(), (forReading ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return openError(errno);
    return out.adopt(fd, device, forReading);
}

DWORD FolderHandle::OpenChild(std::string_view name, std::uint64_t device, bool forReading,
                              FolderHandle& out) const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    NameBuffer buf;
    if (const DWORD rc = CopyName(name, buf, ERROR_PATH_NOT_FOUND); rc != ERROR_SUCCESS) return rc;
    g_resolveSteps.fetch_add(1, std::memory_order_relaxed);
    const int fd = ::openat(fd_, buf, openFlags(forReading));
    if (fd < 0) return openError(errno);
    // The device is checked after the open, on the descriptor itself, so the folder checked is the
    // one the handle will hold.
    return out.adopt(fd, device, forReading);
}

DWORD FolderHandle::OpenListedChild(std::string_view name, std::uint64_t inode, bool forReading,
                                    FolderHandle& out) const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    // Passing device_ keeps the rule of staying on this folder's device; the price is the fstat in
    // adopt.
    if (!g_openat2.load(std::memory_order_relaxed)) return OpenChild(name, device_, forReading, out);
    NameBuffer buf;
    if (const DWORD rc = CopyName(name, buf, ERROR_PATH_NOT_FOUND); rc != ERROR_SUCCESS) return rc;
    g_resolveSteps.fetch_add(1, std::memory_order_relaxed);
    // The kernel refuses a link (RESOLVE_NO_SYMLINKS) and a mount point (RESOLVE_NO_XDEV, EXDEV),
    // so the folder is on this one's device; O_DIRECTORY makes it a folder.
    open_how how{};
    how.flags = static_cast<decltype(how.flags)>(openFlags(forReading));
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, fd_, buf, &how, sizeof how)));
    if (!fd.ok()) {
        // Either code switches the whole process over to OpenChild, as nothing sets the flag
        // again. This call is then finished that way too, so the caller sees no error from the
        // switch.
        if (errno == ENOSYS || errno == EPERM) {
            g_openat2.store(false, std::memory_order_relaxed);
            return OpenChild(name, device_, forReading, out);
        }
        // A mount point: entered only when it shows this folder's device (a bind mount).
        if (errno == EXDEV) return OpenChild(name, device_, forReading, out);
        return openError(errno);
    }
    // Close also clears listed_, so the first listing of the new handle does no rewind.
    out.Close();
    out.fd_ = fd.release();
    out.readable_ = forReading;
    out.device_ = device_;
    // Taken from the caller without a stat, which is what saves the second system call.
    out.inode_ = inode;
    return ERROR_SUCCESS;
}

DWORD FolderHandle::Duplicate(FolderHandle& out) const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    // The 0 is the lowest descriptor number allowed, so any free one will do. The close-on-exec
    // flag does not carry over to a duplicate and has to be asked for.
    UniqueFd fd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (!fd.ok()) return ERROR_INVALID_HANDLE;
    out.Close();
    out.fd_ = fd.release();
    out.readable_ = readable_;
    out.listed_ = true;   // shares the file position: rewind before listing
    out.device_ = device_;
    out.inode_ = inode_;
    return ERROR_SUCCESS;
}

std::int64_t NsSinceEpoch(std::int64_t seconds, std::uint32_t nanoseconds) {
    constexpr std::int64_t kBillion = 1000000000;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // One second of margin leaves room for the nanoseconds: 9223372035 s plus 999999999 ns still
    // fits in an int64, while 9223372036 s is already held at the limit.
    if (seconds > kMax / kBillion - 1) return kMax;
    if (seconds < kMin / kBillion + 1) return kMin;
    // Nanoseconds count forward even before the epoch: -1 s and 500000000 ns give -500000000.
    return seconds * kBillion + static_cast<std::int64_t>(nanoseconds % kBillion);
}

DWORD StatAt(int dirFd, const char* name, EntryStat& out) {
    // AT_EMPTY_PATH makes an empty name mean dirFd itself; without it the kernel reports the entry
    // as missing.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    // statx, for the birth time; a kernel or sandbox without it gets plain fstatat.
    struct statx sx {};
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        out.kind = kindOfMode(sx.stx_mode);
        out.mode = static_cast<std::uint32_t>(sx.stx_mode & 07777);
        out.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
        out.inode = static_cast<std::uint64_t>(sx.stx_ino);
        // Asking for STATX_BTIME does not guarantee an answer; the returned mask tells whether the
        // file system filled it in.
        const std::int64_t birth =
            (sx.stx_mask & STATX_BTIME) ? NsSinceEpoch(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : 0;
        out.birth = static_cast<std::uint64_t>(birth);
        out.owner = sx.stx_uid;
        out.size = sx.stx_size;
        // Blocks are counted in units of 512 bytes whatever the file system's own block size: 8
        // blocks are 4096 bytes.
        out.allocated = sx.stx_blocks * 512u;
        out.mtimeNs = NsSinceEpoch(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        out.ctimeNs = NsSinceEpoch(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
        out.atimeNs = NsSinceEpoch(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
        out.links = sx.stx_nlink;
        return ERROR_SUCCESS;
    }
    struct stat st {};
    // errno is still the one from statx when it is tested here. Only the two "not available" codes
    // lead to fstatat, so the error returned belongs to whichever call failed last.
    if ((errno != ENOSYS && errno != EPERM) || ::fstatat(dirFd, name, &st, flags & ~AT_NO_AUTOMOUNT) != 0)
        return ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
    out.kind = kindOfMode(st.st_mode);
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.birth = 0;
    out.owner = st.st_uid;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
    out.mtimeNs = NsSinceEpoch(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    out.ctimeNs = NsSinceEpoch(st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
    out.atimeNs = NsSinceEpoch(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec));
    out.links = static_cast<std::uint64_t>(st.st_nlink);
    return ERROR_SUCCESS;
}

DWORD FolderHandle::StatEntry(std::string_view name, EntryStat& out) const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    NameBuffer buf;
    // A name that cannot be a single entry is reported as a missing file, not as a missing path as
    // in the open methods.
    if (const DWORD rc = CopyName(name, buf, ERROR_FILE_NOT_FOUND); rc != ERROR_SUCCESS) return rc;
    return StatAt(fd_, buf, out);
}

// The floor of 32 KiB is twice the free room Read asks for, so a fresh buffer never has to grow
// before the first read.
DirReader::DirReader(std::size_t initialBufferBytes)
    : buffer_(new char[initialBufferBytes < 32 * 1024 ? 32 * 1024 : initialBufferBytes]),
      capacity_(initialBufferBytes < 32 * 1024 ? 32 * 1024 : initialBufferBytes) {}

DirReader::~DirReader() = default;

DWORD DirReader::Read(const FolderHandle& folder, std::vector<DirEntry>& out) {
    out.clear();
    // A handle opened with O_PATH is turned away here, before any system call.
    if (folder.fd_ < 0 || !folder.readable_) return ERROR_INVALID_HANDLE;
    // A handle may be listed again: start from the beginning.
    if (folder.listed_ && ::lseek(folder.fd_, 0, SEEK_SET) < 0) return ERROR_ACCESS_DENIED;
    // Set before reading, so that a listing that breaks off halfway is also rewound next time. The
    // field is mutable because the folder comes in as const.
    folder.listed_ = true;

    // The whole folder goes into one buffer, grown when a read leaves less than a large entry's
    // room, so that the names can point into it once reading is done.
    constexpr std::size_t kMinFree = 16 * 1024;
    std::size_t used = 0;
    while (true) {
        if (capacity_ - used < kMinFree) {
            // One doubling is enough: it adds at least 32 KiB of free room, more than kMinFree.
            // Only the bytes already read are copied.
            const std::size_t bigger = capacity_ * 2;
            std::unique_ptr<char[]> grown(new char[bigger]);
            std::memcpy(grown.get(), buffer_.get(), used);
            buffer_ = std::move(grown);
            capacity_ = bigger;
        }
        // Each call goes on from the descriptor's position and writes whole records only, so the
        // next batch can follow directly behind the last; 0 means the end of the folder.
        const long n = ::syscall(SYS_getdents64, folder.fd_, buffer_.get() + used, capacity_ - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Entries are added only after all reading is done, so out is empty on failure.
            return ERROR_ACCESS_DENIED;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }

    std::size_t pos = 0;
    while (pos < used) {
        const char* rec = buffer_.get() + pos;
        std::uint64_t ino = 0;
        unsigned short reclen = 0;
        unsigned char type = 0;
        // The fields are copied out by offset, which needs neither an aligned record nor a struct
        // object in the char buffer.
        std::memcpy(&ino, rec + offsetof(RawDirent64, d_ino), sizeof ino);
        std::memcpy(&reclen, rec + offsetof(RawDirent64, d_reclen), sizeof reclen);
        std::memcpy(&type, rec + offsetof(RawDirent64, d_type), sizeof type);
        // A zero length would keep pos in place and the loop would never end.
        if (reclen == 0) break;
        const char* name = rec + offsetof(RawDirent64, d_name);
        // Records are padded, so the record length only bounds the name and the NUL ends it. For
        // "ab" the name starts at offset 19 and the record takes 24 bytes: maxLen is 5 and strnlen
        // finds 2.
        const std::size_t maxLen = reclen - offsetof(RawDirent64, d_name);
        out.push_back(DirEntry{std::string_view(name, ::strnlen(name, maxLen)), kindOfType(type), ino});
        pos += reclen;
    }
    return ERROR_SUCCESS;
}

}  // namespace kelvane::platform
