#include "commands/command_worker.h"

#include <utility>

namespace kelvane {

CommandWorker::~CommandWorker() {
    if (thread_.joinable()) thread_.join();
    if (sweeper_.joinable()) sweeper_.join();
}

bool CommandWorker::Run(Task work, Task done) {
    if (busy_) return false;
    busy_ = true;
    if (!poster_) {
        work();
        busy_ = false;
        done();
        return true;
    }
    done_ = std::move(done);
    const unsigned generation = ++generation_;
    thread_ = std::thread([this, work = std::move(work), generation] {
        work();
        ended_.store(generation, std::memory_order_release);
        poster_();
    });
    return true;
}

void CommandWorker::Finish() {
    // A command that Wait() already ended leaves its queued call nothing to do.
    if (!busy_ || ended_.load(std::memory_order_acquire) != generation_) return;
    End();
}

void CommandWorker::End() {
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    Task done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

void CommandWorker::Discard(std::shared_ptr<const void> garbage) {
    if (!poster_ || !garbage) return;   // garbage goes here
    if (sweeper_.joinable()) sweeper_.join();
    sweeper_ = std::thread([garbage = std::move(garbage)]() mutable { garbage.reset(); });
}

void CommandWorker::Wait() {
    if (!busy_) return;
    End();
}

}  // namespace kelvane
