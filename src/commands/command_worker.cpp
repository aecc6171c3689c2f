#include "commands/command_worker.h"

#include <utility>

namespace kelvane {

CommandWorker::~CommandWorker() {
    if (thread_.joinable()) thread_.join();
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
    thread_ = std::thread([this, work = std::move(work), poster = poster_, generation] {
        work();
        poster([this, generation] { Finish(generation); });
    });
    return true;
}

void CommandWorker::Finish(unsigned generation) {
    // A command that Wait() already finished leaves its queued end step with nothing to do.
    if (!busy_ || generation != generation_) return;
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    Task done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

void CommandWorker::Wait() {
    if (!busy_) return;
    Finish(generation_);
}

}  // namespace kelvane
