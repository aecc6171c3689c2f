#pragma once
// Starts this test program afresh in a forked child (runInChild, runUnprivileged): the child
// execs at once, so that code that starts threads runs in a process of its own and not in a copy
// of one whose other threads (the test library's) stopped at the fork. The program's main() sees
// `--child <args>` and runs the named body instead of the tests.
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvane::test {

class SelfExec {
public:
    // Opens the program now, while the test's own user can reach its folder.
    explicit SelfExec(std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), {"child", "--child"});
        for (std::string& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        program_ = ::open("/proc/self/exe", O_PATH | O_CLOEXEC);
    }
    ~SelfExec() {
        if (program_ >= 0) ::close(program_);
    }
    SelfExec(const SelfExec&) = delete;
    SelfExec& operator=(const SelfExec&) = delete;

    // In the forked child: execs (async-signal-safe); 127 when that failed.
    int exec() const {
        ::fexecve(program_, argv_.data(), environ);
        return 127;
    }

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    int program_ = -1;
};

}  // namespace kelvane::test
