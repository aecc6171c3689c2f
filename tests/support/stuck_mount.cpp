#include "support/stuck_mount.h"

#include "support/stand_in.h"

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
    StandIn child;
    const std::string answer = StartStandIn(KELVANE_STUCK_MOUNT, {mountpoint, flagFile}, child);
    pid_ = child.pid;
    input_ = child.input;
    if (answer.rfind("ready ", 0) == 0) {
        // "ready 4711" gives 4711: the number starts after the six characters of "ready ".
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
            // Reading the link yields only its text and asks nothing of the mount; the stat below
            // is what can hang.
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
        // Ending in time counts as not waiting, whatever the exit status, so also when no
        // descriptor led to the held file.
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;
        ::usleep(10 * 1000);
    }
    ::kill(child, SIGKILL);
    waiting_.push_back(child);
    return true;
}

}  // namespace kelvane::test
