#include "support/stuck_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kelvane::test {

bool StuckMount::Start(const std::string& mountpoint, const std::string& flagFile) {
    Stop();
    skipReason_.clear();
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    const char* const program = KELVANE_STUCK_MOUNT;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        char* args[] = {const_cast<char*>(program), const_cast<char*>(mountpoint.c_str()),
                        const_cast<char*>(flagFile.c_str()), nullptr};
        ::execv(program, args);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    std::string answer;
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') answer += c;
    ::close(fromChild[0]);
    if (answer.rfind("ready ", 0) == 0) {
        holder_ = static_cast<pid_t>(std::atoi(answer.c_str() + 6));
        return holder_ > 0;
    }
    skipReason_ = answer.rfind("skip: ", 0) == 0 ? answer.substr(6) : "the stand-in did not start";
    Stop();
    return false;
}

void StuckMount::Stop() {
    if (pid_ <= 0) return;
    ::close(input_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (pid_t child : waiting_) ::waitpid(child, nullptr, 0);
    waiting_.clear();
    pid_ = -1;
    holder_ = -1;
    input_ = -1;
}

bool StuckMount::FollowingTheHolderWaits(unsigned seconds) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const std::string fds = "/proc/" + std::to_string(holder_) + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) ::_exit(2);
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            char target[4096];
            const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
            if (n <= 0 || std::string(target, static_cast<std::size_t>(n)).find("/held") == std::string::npos) continue;
            struct stat st {};
            ::fstatat(::dirfd(dir), e->d_name, &st, 0);   // follows the link to the stuck file
            ::_exit(0);
        }
        ::_exit(3);
    }
    // A request the file system has taken waits for its answer whatever signal comes: the child
    // is reaped once the file system has ended.
    for (unsigned i = 0; i < seconds * 100; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;
        ::usleep(10 * 1000);
    }
    ::kill(child, SIGKILL);
    waiting_.push_back(child);
    return true;
}

}  // namespace kelvane::test
