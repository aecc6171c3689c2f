#pragma once
// Which processes hold which files open, as /proc shows them to this user, so that a file kept
// because it is in use can say who uses it. (The deletion's own check is OpenFileSet.) Processes
// of other users are visible to root only; an unreadable /proc gives nothing. Nothing throws.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::platform {

struct FileHolder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int pid = 0;
    std::string command;   // the process's name (/proc/PID/comm), "" when it could not be read
};

// One entry per open regular file and process (a process holding a file twice counts once).
std::vector<FileHolder> ReadFileHolders();

}  // namespace kelvane::platform
