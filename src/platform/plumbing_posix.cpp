#include "platform/plumbing.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/file.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kelvane::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

DWORD ErrorFromErrno(int err, DWORD otherwise) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return otherwise;
    }
}

bool WriteAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReadUpTo(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

namespace {

// A blocking flock on a thread of its own, for a lock that another process holds. A waiter in the
// kernel's queue is woken the moment the lock is let go, which a try every few milliseconds would
// mostly miss while the other process takes it again at once (two copies storing tick after tick).
// The caller waits for the helper no longer than its limit; a helper given up on lets go of the
// lock as soon as it has it.
struct LockWait {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int error = 0;          // errno of a flock that failed
    bool givenUp = false;   // the caller no longer waits: the helper lets go
};

// True when the lock on fd's open file was had within waitMs; err is the flock's errno when it
// failed, EWOULDBLOCK when time ran out.
bool WaitForLock(int fd, int waitMs, int& err) {
    // The helper's descriptor names the same open file, so the lock it takes is fd's.
    const int helperFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (helperFd < 0) {
        err = errno;
        return false;
    }
    const auto wait = std::make_shared<LockWait>();
    try {
        std::thread([wait, helperFd] {
            int rc = 0;
            while ((rc = ::flock(helperFd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            const int error = rc == 0 ? 0 : errno;
            {
                const std::lock_guard lock(wait->mutex);
                wait->done = true;
                wait->error = error;
            }
            wait->ended.notify_all();
            // Closing this copy keeps the lock while the caller's descriptor stays open; when the
            // caller gave up and closed its own, this was the last one and the lock goes with it.
            ::close(helperFd);
        }).detach();
    } catch (const std::system_error&) {
        ::close(helperFd);
        err = EAGAIN;
        return false;
    }
    std::unique_lock lock(wait->mutex);
    wait->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&wait] { return wait->done; });
    if (wait->done) {
        err = wait->error;
        return wait->error == 0;
    }
    wait->givenUp = true;
    err = EWOULDBLOCK;
    return false;
}

}  // namespace

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while the name lockName in dirFd is the file fd has open.
bool StillNamed(int dirFd, const char* lockName, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dirFd, lockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(held, named);
}

}  // namespace

DWORD FileLock::Acquire(int dirFd, const char* lockName, unsigned mode, int waitMs) {
    LockFileOptions options;
    options.mode = mode;
    return Acquire(dirFd, lockName, options, waitMs);
}

DWORD FileLock::Acquire(int dirFd, const char* lockName, const LockFileOptions& options, int waitMs) {
    Release();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const auto msLeft = [deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    for (;;) {
        fd_.reset(::openat(dirFd, lockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(options.mode)));
        const bool made = fd_.ok();
        const int createErr = made ? 0 : errno;
        if (createErr == EEXIST || createErr == EACCES) {
            fd_.reset(::openat(dirFd, lockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            // A lock file the user may only read still takes a lock.
            if (!fd_.ok() && errno == EACCES) fd_.reset(::openat(dirFd, lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            // Removed by the taker that made it, between the two opens.
            if (!fd_.ok() && errno == ENOENT && createErr == EEXIST && msLeft() > 0) continue;
        }
        if (!fd_.ok()) return ErrorFromErrno(errno, ERROR_CANTWRITE);
        if (made && options.ownerUid >= 0 && ::geteuid() == 0) {
            [[maybe_unused]] const int chownRc = ::fchown(fd_.get(), static_cast<uid_t>(options.ownerUid),
                                                          static_cast<gid_t>(options.ownerGid));
        }
        int rc = 0;
        while ((rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            if (errno != EWOULDBLOCK) {
                const int err = errno;
                fd_.reset();
                return ErrorFromErrno(err, ERROR_CANTWRITE);
            }
            // Held by another process: never a blocking flock on this thread, which may be the window's.
            int err = 0;
            if (!WaitForLock(fd_.get(), msLeft(), err)) {
                // A file made here that another taker locked first is that taker's now: it stays.
                fd_.reset();
                return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(err, ERROR_CANTWRITE);
            }
        }
        if (!options.removeIfMade) return ERROR_SUCCESS;
        // The taker before us may have removed the file we waited on: a lock on a file without the
        // name locks nothing that the next taker will see.
        if (StillNamed(dirFd, lockName, fd_.get())) {
            if (made) {
                dir_.reset(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
                name_ = lockName;
            }
            return ERROR_SUCCESS;
        }
        fd_.reset();
        if (msLeft() == 0) return ERROR_SHARING_VIOLATION;
    }
}

void FileLock::Release() {
    // The name goes while the lock is still held, so that no one can take the lock on this file
    // after it has left the folder without seeing that (StillNamed).
    if (dir_.ok() && fd_.ok() && StillNamed(dir_.get(), name_.c_str(), fd_.get())) ::unlinkat(dir_.get(), name_.c_str(), 0);
    dir_.reset();
    name_.clear();
    fd_.reset();
}

DWORD ReplaceFileAt(int dirFd, const std::string& name, std::string_view text, const ReplaceOptions& options) {
    const std::string newName = name + ".new";
    if (::unlinkat(dirFd, newName.c_str(), 0) != 0 && errno != ENOENT) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    UniqueFd out(::openat(dirFd, newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    // The owner first: a change of owner may clear the set-user and set-group bits of the mode.
    bool ok = true;
    if (options.ownerUid >= 0 && options.ownerRequired) {
        struct stat st {};
        ok = ::fstat(out.get(), &st) == 0;
        const uid_t uid = static_cast<uid_t>(options.ownerUid);
        const gid_t gid = static_cast<gid_t>(options.ownerGid);
        if (ok && (st.st_uid != uid || st.st_gid != gid) && ::fchown(out.get(), uid, gid) != 0) {
            ok = st.st_uid == uid;
        }
    } else if (options.ownerUid >= 0 && ::geteuid() == 0) {
        // Best effort: the mode applies even when the owner cannot be kept.
        [[maybe_unused]] const int chownRc = ::fchown(out.get(), static_cast<uid_t>(options.ownerUid),
                                                      static_cast<gid_t>(options.ownerGid));
    }
    ok = ok && ::fchmod(out.get(), static_cast<mode_t>(options.mode)) == 0;
    ok = ok && WriteAll(out.get(), text) && ::fsync(out.get()) == 0;
    const int writeErr = errno;
    out.reset();
    if (!ok) {
        ::unlinkat(dirFd, newName.c_str(), 0);
        return ErrorFromErrno(writeErr, ERROR_CANTWRITE);
    }
    if (options.beforeRename) options.beforeRename();
    if (::renameat(dirFd, newName.c_str(), dirFd, name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dirFd, newName.c_str(), 0);
        return ErrorFromErrno(err, ERROR_CANTWRITE);
    }
    ::fsync(dirFd);
    return ERROR_SUCCESS;
}

DWORD FollowFileLinks(const std::string& folder, const std::string& name, std::string& targetFolder,
                      std::string& targetName) {
    std::string dir = folder, base = name;
    for (int links = 0; links <= 40; ++links) {
        const std::string path = (dir == "/" ? "" : dir) + "/" + base;
        char buf[kMaxLinuxPath + 1];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) {
            // Not a link (EINVAL), or nothing there yet: this is the file.
            if (errno != EINVAL && errno != ENOENT) return ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
            targetFolder = dir;
            targetName = base;
            return ERROR_SUCCESS;
        }
        if (static_cast<std::size_t>(n) >= sizeof buf) return ERROR_FILENAME_EXCED_RANGE;
        std::string target(buf, static_cast<std::size_t>(n));
        if (target.empty() || target.back() == '/') return ERROR_PATH_NOT_FOUND;
        if (target.front() != '/') target = (dir == "/" ? "" : dir) + "/" + target;
        const std::size_t slash = target.rfind('/');
        dir = slash == 0 ? "/" : target.substr(0, slash);
        base = target.substr(slash + 1);
        if (IsDotEntry(base)) return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

void TuneHeapForLargeLists() {
    ::mallopt(M_MXFAST, 0);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

std::string HomeFolder() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string XdgFolder(const char* variable, std::string_view underHome) {
    std::string folder;
    if (const char* set = std::getenv(variable); set && set[0] == '/') {
        folder = set;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        folder = (home == "/" ? "" : home) + "/" + std::string(underHome);
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace kelvane::platform
