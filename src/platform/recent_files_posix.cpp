#include "platform/recent_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/plumbing.h"

namespace kelvane::platform {

const char* const kEmptyXbel =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xbel version=\"1.0\"\n"
    "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
    "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n"
    ">\n"
    "</xbel>\n";

namespace {

constexpr const char* kListName = "recently-used.xbel";
constexpr const char* kLockName = "recently-used.xbel.lock";

// What stands at the list's name, never following a link: ERROR_SUCCESS for a regular file (st
// then describes it), else the code EmptyRecentFilesList gives for it.
DWORD LookAtList(int dirFd, struct stat& st) {
    if (::fstatat(dirFd, kListName, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    if (S_ISLNK(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (!S_ISREG(st.st_mode)) return ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

bool HoldsEmptyList(int dirFd) {
    const UniqueFd fd(::openat(dirFd, kListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return false;
    const std::size_t want = std::strlen(kEmptyXbel);
    std::string text(want + 1, '\0');
    const std::size_t got = ReadUpTo(fd.get(), text.data(), text.size());
    return got == want && text.compare(0, want, kEmptyXbel) == 0;
}

}  // namespace

std::string DataHomeFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

DWORD EmptyRecentFilesList() {
    const std::string folder = DataHomeFolder();
    if (folder.empty()) return ERROR_FILE_NOT_FOUND;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno, ERROR_CANTWRITE);
    struct stat list {};
    // A missing list stays missing: no lock file either.
    if (DWORD rc = LookAtList(dir.get(), list)) return rc;

    // GTK writes the list without a lock; the lock only keeps two of our own clearings apart, so
    // its file is ours to remove again. Root clearing another user's list (sudo -E) leaves nothing
    // of its own behind: were the process to die before removing it, the file is the user's.
    struct stat home {};
    LockFileOptions lockFile;
    lockFile.mode = 0600;
    lockFile.removeIfMade = true;
    if (::fstat(dir.get(), &home) == 0) {
        lockFile.ownerUid = static_cast<int>(home.st_uid);
        lockFile.ownerGid = static_cast<int>(home.st_gid);
    }
    FileLock lock;
    if (DWORD rc = lock.Acquire(dir.get(), kLockName, lockFile)) {
        // The list is there: a lock file that cannot be made or opened (a folder the caller may
        // not write, a link in its place) is no word on the list itself.
        const bool readsAsTheList = rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND || rc == ERROR_DIRECTORY;
        return readsAsTheList ? ERROR_ACCESS_DENIED : rc;
    }
    if (DWORD rc = LookAtList(dir.get(), list)) return rc;
    if (HoldsEmptyList(dir.get())) return ERROR_SUCCESS;   // a second run changes nothing
    // The new list is the old one's in everything but its content, so that the desktop that owns
    // it can go on reading and rewriting it.
    ReplaceOptions options;
    options.mode = list.st_mode & 07777;
    options.ownerUid = static_cast<int>(list.st_uid);
    options.ownerGid = static_cast<int>(list.st_gid);
    options.ownerRequired = true;
    return ReplaceFileAt(dir.get(), kListName, kEmptyXbel, options);
}

}  // namespace kelvane::platform
