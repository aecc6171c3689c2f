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

bool IsRegularFile(int dirFd, const char* name) {
    struct stat st {};
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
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
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    // A missing list stays missing: no lock file either.
    if (!IsRegularFile(dir.get(), kListName)) return ERROR_FILE_NOT_FOUND;

    FileLock lock;
    if (DWORD rc = lock.Acquire(dir.get(), kLockName, 0600)) return rc;
    if (!IsRegularFile(dir.get(), kListName)) return ERROR_FILE_NOT_FOUND;
    if (HoldsEmptyList(dir.get())) return ERROR_SUCCESS;   // a second run changes nothing
    ReplaceOptions options;
    options.mode = 0600;
    return ReplaceFileAt(dir.get(), kListName, kEmptyXbel, options);
}

}  // namespace kelvane::platform
