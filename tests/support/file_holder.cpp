/*
 * Starts the holding program through StartStandIn and keeps its pid and its input descriptor. A
 * positive pid_ marks a child that still has to be ended and reaped.
 */
#include "support/file_holder.h"

#include "support/stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kelvane::test {

bool FileHolder::Open(const std::string& path, const std::string& kind) {
    Release();
    skipReason_.clear();
    StandIn child;
    const std::string answer = StartStandIn(KELVANE_FILE_HOLDER, {kind, path}, child);
    pid_ = child.pid;
    release_ = child.input;
    if (answer == "ready") return true;
    // "skip: open" is kept as "open"; an answer without that prefix leaves the reason empty, so
    // skipped() stays false.
    skipReason_ = answer.rfind("skip: ", 0) == 0 ? answer.substr(6) : std::string();
    Release();
    return false;
}

void FileHolder::Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    // It ends once its input ends; one that hangs is ended.
    for (int i = 0; i < 200; ++i) {
        // 200 polls 10 ms apart give it about two seconds before SIGKILL.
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
