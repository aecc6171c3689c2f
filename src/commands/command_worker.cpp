#include "commands/command_worker.h"

#include <system_error>
#include <utility>

namespace kelvane {

CommandWorker::~CommandWorker() {
    if (thread_.joinable()) thread_.join();
    if (sweeper_.joinable()) sweeper_.join();
}

void CommandWorker::Run(Task work, Task done) {
    if (!poster_) {
        work();
        done();
        return;
    }
    const unsigned generation = generation_ + 1;
    thread_ = std::thread([this, work = std::move(work), generation] {
        work();
        ended_.store(generation, std::memory_order_release);
        poster_();
    });
    generation_ = generation;
    done_ = std::move(done);
}

void CommandWorker::Finish() {
    // A command that Wait() already ended leaves its queued call nothing to do.
    if (!done_ || ended_.load(std::memory_order_acquire) != generation_) return;
    End();
}

void CommandWorker::End() {
    if (thread_.joinable()) thread_.join();
    Task done = std::exchange(done_, nullptr);
    done();
}

void CommandWorker::Discard(std::shared_ptr<const void> garbage) {
    if (!poster_ || !garbage) return;   // garbage goes here
    if (sweeper_.joinable()) sweeper_.join();
    try {
        sweeper_ = std::thread([garbage = std::move(garbage)]() mutable { garbage.reset(); });
    } catch (const std::system_error&) {
        // No thread to spare: the garbage has gone here, with the task that would have held it.
    }
}

void CommandWorker::Wait() {
    if (!done_) return;
    End();
}

}  // namespace kelvane
