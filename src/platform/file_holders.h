#pragma once
// Which process holds a file open, so that a file kept because it is in use can say who uses it.
// Only names: whether a file is in use is the deletion's own check (a lease, file_system.h). What
// /proc shows of a process is read as text (the fd links' text, their fdinfo, the comm file); a
// link is never followed to its file, so a file on a mount that stops answering cannot hold the
// caller. Processes of other users are visible to root only; an unreadable /proc names nobody.
// Nothing throws.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::platform {

// A file as the command knows it: its Linux path and its inode.
struct HeldFile {
    std::string linuxPath;
    std::uint64_t inode = 0;
};

struct FileHolder {
    int pid = 0;           // 0: no process found (it may still be held: through another path, a
                           // mapping, by a process this user cannot see)
    std::string command;   // the process's name (/proc/PID/comm), "" when it could not be read
};

// One holder per file, in the order given: a process with a descriptor whose link reads as the
// file's path and whose fdinfo names the file's inode (the lowest such process ID).
std::vector<FileHolder> FindFileHolders(const std::vector<HeldFile>& files);

}  // namespace kelvane::platform
