#pragma once
// The POSIX plumbing that the *_posix.cpp files share, in one place: the descriptor guard, full
// writes, the one errno -> error-code mapping, the file lock, the atomic file replace, following a
// file's links, a path's canonical form and its parent, and the home folder; and the release of
// freed memory, which the core calls too. (The path limit and the name rules are in paths.h.)
// Internal to platform/ otherwise; nothing here throws.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/win_types.h"
#include "platform/paths.h"

namespace kelvane::platform {

// The longest single name a Linux file system takes.
inline constexpr std::size_t kMaxLinuxName = 255;

// Owns a file descriptor; closes it when dropped. Movable, not copyable.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The error code for an errno value, the same everywhere:
//   ENOENT FILE_NOT_FOUND; ENOTDIR, ELOOP PATH_NOT_FOUND; EACCES, EPERM ACCESS_DENIED;
//   EROFS WRITE_PROTECT; EBUSY, ETXTBSY SHARING_VIOLATION; ENAMETOOLONG FILENAME_EXCED_RANGE;
//   ENOMEM NOT_ENOUGH_MEMORY; anything else `otherwise`.
DWORD ErrorFromErrno(int err, DWORD otherwise = ERROR_ACCESS_DENIED);

// Writes all of data, retrying short writes and EINTR. False (errno set) on failure.
bool WriteAll(int fd, std::string_view data);

// Reads into buffer until it is full or the file ends, retrying short reads and EINTR; the bytes
// read (fewer than size on an error too).
std::size_t ReadUpTo(int fd, char* buffer, std::size_t size);

// How long FileLock waits for a lock that another process holds. A peer's write holds it for one
// re-read, write, sync and rename, milliseconds even on a slow disk; a second covers that many
// times over and is still a pause the user hardly sees, since the window's thread waits it out.
inline constexpr int kFileLockWaitMs = 1000;

// How FileLock makes its file, and whether the file outlives the lock.
struct LockFileOptions {
    unsigned mode = 0644;   // for a file it makes (less the umask)
    // >= 0: a file it makes gets this owner and group (best effort; root only), so that root at
    // work in another user's folder leaves nothing there that the user may not open.
    int ownerUid = -1;
    int ownerGid = -1;
    // A file it made goes again when the lock is let go, so that nothing is left where there was
    // nothing (one made for a lock that another taker had first stays: it is theirs then). Every
    // taker of the same lock must ask for this: a taker that has the lock checks that its file
    // still bears the lock's name, and starts again (within waitMs) when it does not.
    bool removeIfMade = false;
};

// Takes an exclusive flock on the file `lockName` in the folder dirFd (made when missing, never
// through a link) and holds it until dropped. Never blocks the calling thread for longer than
// waitMs: while another process holds the lock, a thread of its own waits for it in the kernel's
// queue, and when waitMs have passed the call gives up with ERROR_SHARING_VIOLATION (that thread
// then lets go of the lock as soon as it gets it, or waits on with the program's end).
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    DWORD Acquire(int dirFd, const char* lockName, unsigned mode, int waitMs = kFileLockWaitMs);
    DWORD Acquire(int dirFd, const char* lockName, const LockFileOptions& options, int waitMs = kFileLockWaitMs);
    // Lets go of the lock (removing the file first when it was made to go); harmless when not held.
    void Release();

private:
    UniqueFd fd_;
    UniqueFd dir_;       // the folder of a file that goes with the lock
    std::string name_;
};

// What ReplaceFileAt gives the new file.
struct ReplaceOptions {
    unsigned mode = 0644;               // permission bits
    int ownerUid = -1;                  // >= 0: chown to this owner (best effort; root only)
    int ownerGid = -1;
    // The owner above or no new file at all: when the new file cannot be given that owner (a user
    // who is not root rewriting another's file), nothing is replaced (ERROR_ACCESS_DENIED). The
    // group is then given where it can be (a user may give only a group of their own).
    bool ownerRequired = false;
    std::function<void()> beforeRename; // test hook: runs after the sync, before the rename
};

// Replaces the file `name` in the folder dirFd by `text` so that a crash leaves the old file or
// the new one, never a mixture: "<name>.new" is written beside it (a leftover is removed first,
// never written through), synced, renamed over `name`, and the folder is synced.
DWORD ReplaceFileAt(int dirFd, const std::string& name, std::string_view text, const ReplaceOptions& options = {});

// Where the bytes of <folder>/<name> live: when that entry is a symbolic link (or a chain of them),
// the folder and name the last link names (a relative target counts from its link's folder), else
// folder and name themselves. The target need not exist. ERROR_PATH_NOT_FOUND for more than 40
// links or a target that names no file ("", ending in '/', "." or ".."). Writing a file through
// a link is ReplaceFileAt in the target's folder, so the link stays a link.
DWORD FollowFileLinks(const std::string& folder, const std::string& name, std::string& targetFolder,
                      std::string& targetName);

// Hands the heap's free memory back to the system (the allocator keeps freed memory for the
// process otherwise): for after a large structure was freed. Harmless at any time.
void ReleaseFreeMemory();

// Sets the heap up for lists of a million rows that one thread makes and another frees: a freed
// block merges with its free neighbours at once (no fast bins), so that the free space at the top
// of a thread's heap grows and goes back to the system beyond 128 KiB, which ReleaseFreeMemory
// alone does not do for a thread's heap. Called once at the start of a program, before threads.
void TuneHeapForLargeLists();

// The user's home folder: $HOME when absolute, else the passwd entry of the real user; "" when
// neither gives one. No trailing '/' (except for "/" itself).
std::string HomeFolder();

// A base folder of the XDG layout: $variable when absolute, else underHome below the home folder
// (".local/share" for XDG_DATA_HOME, ".cache" for XDG_CACHE_HOME); "" without a home folder. No
// trailing '/'.
std::string XdgFolder(const char* variable, std::string_view underHome);

// The canonical form of a path (every link followed, as realpath(3) gives it); "" when it cannot
// be had (a part missing, no permission). Follows links: never for a path the program will change.
std::string RealPath(const std::string& path);

// The folder that holds an absolute Linux path: "/a" for "/a/b", "/" for "/a", "/" and a path
// without a '/' too.
std::string ParentOf(const std::string& path);

}  // namespace kelvane::platform
