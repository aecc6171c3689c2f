#include "platform/recent_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr const char* kNewName = "recently-used.xbel.new";
constexpr const char* kLockName = "recently-used.xbel.lock";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

DWORD ErrorOf(int err) {
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    default: return ERROR_CANTWRITE;
    }
}

bool IsRegularFile(int dirFd, const char* name) {
    struct stat st {};
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool HoldsEmptyList(int dirFd) {
    const Fd fd(::openat(dirFd, kListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return false;
    const std::size_t want = std::strlen(kEmptyXbel);
    std::string text(want + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == want && text.compare(0, want, kEmptyXbel) == 0;
}

}  // namespace

std::string DataHomeFolder() {
    std::string folder;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && home[0] == '/' ? std::string(home) : std::string();
        if (h.empty()) {
            if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) h = pw->pw_dir;
        }
        if (h.empty()) return {};
        folder = h + "/.local/share";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

DWORD EmptyRecentFilesList() {
    const std::string folder = DataHomeFolder();
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return ErrorOf(errno);
    // A missing list stays missing: no lock file either.
    if (!IsRegularFile(dir.get(), kListName)) return ERROR_FILE_NOT_FOUND;

    Fd lock(::openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.ok()) return ErrorOf(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return ErrorOf(errno);
    }
    if (!IsRegularFile(dir.get(), kListName)) return ERROR_FILE_NOT_FOUND;
    if (HoldsEmptyList(dir.get())) return ERROR_SUCCESS;   // a second run changes nothing

    // A file left by an interrupted run is replaced, never written through.
    if (::unlinkat(dir.get(), kNewName, 0) != 0 && errno != ENOENT) return ErrorOf(errno);
    const Fd out(::openat(dir.get(), kNewName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return ErrorOf(errno);
    const bool written = ::fchmod(out.get(), 0600) == 0 && WriteAll(out.get(), kEmptyXbel, std::strlen(kEmptyXbel)) &&
                         ::fsync(out.get()) == 0;
    if (!written) {
        const int err = errno;
        ::unlinkat(dir.get(), kNewName, 0);
        return ErrorOf(err);
    }
    if (::renameat(dir.get(), kNewName, dir.get(), kListName) != 0) {
        const int err = errno;
        ::unlinkat(dir.get(), kNewName, 0);
        return ErrorOf(err);
    }
    ::fsync(dir.get());
    return ERROR_SUCCESS;
}

}  // namespace kelvane::platform
