#pragma once
// A hold point for a worker thread: the worker calls reach(); when it is the n-th call, the
// worker waits there until release(). The test thread sees reached() and releases it; no sleeps.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kelvane::test {

class Hold {
public:
    explicit Hold(std::size_t atCall = 1) : at_(atCall) {}
    ~Hold() { release(); }

    // Called by the worker each time it passes the point.
    void reach() {
        const std::size_t n = calls_.fetch_add(1) + 1;
        if (n != at_) return;
        std::unique_lock<std::mutex> lock(mutex_);
        reached_ = true;
        open_.wait(lock, [this] { return released_; });
    }
    bool reached() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        open_.notify_all();
    }
    std::size_t calls() const { return calls_.load(); }

private:
    const std::size_t at_;
    std::atomic<std::size_t> calls_{0};
    mutable std::mutex mutex_;
    std::condition_variable open_;
    bool reached_ = false;
    bool released_ = false;
};

}  // namespace kelvane::test
