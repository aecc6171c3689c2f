#pragma once
// A process that holds a file open until it is let go: what "a file in use" means to the deletion.
// Forked, so start it while no other thread of the test runs.
#include <string>
#include <sys/types.h>

namespace kelvane::test {

class FileHolder {
public:
    FileHolder() = default;
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // Starts the process and waits until it holds path open (read-only); false when it could not.
    bool Open(const std::string& path);
    // Lets the process close the file and end, and waits for it; nothing when none runs.
    void Release();

private:
    pid_t pid_ = -1;
    int release_ = -1;   // the write end whose closing lets the process end
};

}  // namespace kelvane::test
