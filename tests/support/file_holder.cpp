#include "support/file_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kelvane::test {

bool FileHolder::Open(const std::string& path, const std::string& kind) {
    Release();
    skipReason_.clear();
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    const char* const program = KELVANE_FILE_HOLDER;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        char* args[] = {const_cast<char*>(program), const_cast<char*>(kind.c_str()), const_cast<char*>(path.c_str()),
                        nullptr};
        ::execv(program, args);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    release_ = toChild[1];
    std::string answer;
    char c;
    ssize_t n;
    while ((n = ::read(fromChild[0], &c, 1)) == 1 && c != '\n') answer += c;
    ::close(fromChild[0]);
    if (answer == "ready") return true;
    skipReason_ = answer.rfind("skip: ", 0) == 0 ? answer.substr(6) : std::string();
    Release();
    return false;
}

void FileHolder::Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    // It ends once its input ends; one that hangs is ended.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            release_ = -1;
            return;
        }
        ::usleep(10 * 1000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    release_ = -1;
}

}  // namespace kelvane::test
