#pragma once
// A stand-in program run as a child of the test, over two pipes: its standard input, whose end
// tells it to finish, and its standard output, of which the first line says whether it is ready.
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvane::test {

struct StandIn {
    pid_t pid = -1;    // -1: not started
    int input = -1;    // the write end of the child's standard input
};

// Starts program with args (after its own name) and returns the first line it writes (without the
// line break; empty when it ends first). started is filled when the child was made.
std::string StartStandIn(const char* program, const std::vector<std::string>& args, StandIn& started);

}  // namespace kelvane::test
