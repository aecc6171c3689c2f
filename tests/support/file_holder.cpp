#include "support/file_holder.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvane::test {

bool FileHolder::Open(const std::string& path) {
    Release();
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0) return false;
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // A process that changed its user is not dumpable, and its open files are then hidden
        // from that user in /proc; an ordinary program is.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const int fd = ::open(path.c_str(), O_RDONLY);
        const char ok = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
        char c;
        while (::read(release[0], &c, 1) > 0) {}
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    const bool got = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    return got;
}

void FileHolder::Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    release_ = -1;
}

}  // namespace kelvane::test
