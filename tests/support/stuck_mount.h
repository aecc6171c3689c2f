#pragma once
// A file system that stops answering, with a process holding a file on it: what once held the
// whole program when it looked at other processes' open files. It runs
// tests/support/stuck_mount_standin.cpp (root only), whose mount lives in a mount namespace of its
// own and which ends by itself after twenty seconds or when the test ends.
#include <string>
#include <vector>
#include <sys/types.h>

namespace kelvane::test {

class StuckMount {
public:
    StuckMount() = default;
    ~StuckMount() { Stop(); }
    StuckMount(const StuckMount&) = delete;
    StuckMount& operator=(const StuckMount&) = delete;

    // Mounts on mountpoint (an empty folder) and starts the holder; false when it could not
    // (skipReason() then says why this system cannot). Requests hang while flagFile exists.
    bool Start(const std::string& mountpoint, const std::string& flagFile);
    const std::string& skipReason() const { return skipReason_; }
    pid_t holder() const { return holder_; }
    // Ends the file system (every waiting request then fails) and the holder.
    void Stop();
    // Whether a stat that follows the holder's descriptor to its file waits (the mount is stuck):
    // tried in a child, which is reaped once the file system has ended.
    bool FollowingTheHolderWaits(unsigned seconds);

private:
    pid_t pid_ = -1;
    pid_t holder_ = -1;
    int input_ = -1;
    std::string skipReason_;
    std::vector<pid_t> waiting_;   // children left waiting for the file system
};


}  // namespace kelvane::test
