#pragma once
// A process that holds a file in use until it is let go: what "a file in use" means to the
// deletion. It runs tests/support/file_holder_standin.cpp, which holds the file in one of the ways
// a program can (see there) and ends by itself after a minute or when the test ends.
#include <string>
#include <sys/types.h>

namespace kelvane::test {

class FileHolder {
public:
    FileHolder() = default;
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // Starts the process and waits until it holds path in the way `kind` names ("descriptor",
    // "mapping", "program", "own-table", "main-gone", "loop", "overlay"); false when it could not.
    // skipped() then says whether this system cannot hold a file that way (and why).
    bool Open(const std::string& path, const std::string& kind = "descriptor");
    bool skipped() const { return !skipReason_.empty(); }
    const std::string& skipReason() const { return skipReason_; }
    // Lets the process let go of the file and end, and waits for it; nothing when none runs.
    void Release();

private:
    pid_t pid_ = -1;
    int release_ = -1;   // its standard input: closing it lets the process end
    std::string skipReason_;
};

}  // namespace kelvane::test
