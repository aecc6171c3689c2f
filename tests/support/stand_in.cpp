/*
 * Runs a program with its standard input and output on two pipes and blocks until its first output
 * line is complete or that output ends. The caller then owns the pid and the write end.
 */
#include "support/stand_in.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelvane::test {

std::string StartStandIn(const char* program, const std::vector<std::string>& args, StandIn& started) {
    started = StandIn{};
    int toChild[2];
    int fromChild[2];
    // Close-on-exec drops these ends at execv while the dup2 copies survive; a child still holding
    // its own toChild[1] would never see its input end.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return {};
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return {};
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return {};
    }
    started.pid = pid;
    started.input = toChild[1];
    std::string answer;
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') answer += c;
    ::close(fromChild[0]);
    return answer;
}

}  // namespace kelvane::test
