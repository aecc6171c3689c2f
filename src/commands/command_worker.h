#pragma once
// The thread mechanics under RunCommand (commands/run_command.h, which says what crosses threads):
// Run hands `work` to a thread of its own; when it has ended, that thread calls the poster, which
// asks the owner's thread to call Finish(), and Finish joins the thread and runs `done` there.
// Without a poster both run at once on the caller's thread.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kelvane {

class CommandWorker {
public:
    using Task = std::function<void()>;
    // Asks the owner's thread to call Finish() soon; called on the worker thread, never blocks.
    using Poster = std::function<void()>;

    CommandWorker() = default;
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    void SetPoster(Poster poster) { poster_ = std::move(poster); }
    bool Threaded() const { return static_cast<bool>(poster_); }

    // Runs a command's work, then its done step. The caller makes sure that no other command's
    // done step is still to run (the window state's activity says so). Throws std::system_error,
    // with nothing left to run, when no thread can be started.
    void Run(Task work, Task done);
    // Waits for the work under way and runs its done step now (closing, tests). Nothing when idle.
    void Wait();
    // On the owner's thread, after the poster asked for it: runs the done step of the command whose
    // work has ended. A late call for a command that Wait() already ended does nothing.
    void Finish();

    // Lets go of `garbage` on a thread of its own, so that freeing a large list does not hold the
    // owner's thread; at once on the caller's thread without a poster, or without a thread to spare.
    void Discard(std::shared_ptr<const void> garbage);

private:
    void End();

    Poster poster_;
    std::thread thread_;
    std::thread sweeper_;
    Task done_;                         // the done step still to run; empty when none is
    unsigned generation_ = 0;
    std::atomic<unsigned> ended_{0};   // the generation whose work has ended
};

}  // namespace kelvane
