#pragma once
// One command at a time, its long part off the window's thread. Run hands `work` to a worker
// thread; when it has ended, the worker calls the poster, which asks the owner's thread to call
// Finish(), and Finish runs `done` there. Without a poster both run at once on the caller's
// thread, so headless callers see a command end before Run returns. work never touches the window
// state; done is the only step that does. The worker hands nothing over through the poster: the
// join in Finish is what orders its results before done.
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
    // True from Run until its done step has run.
    bool Busy() const { return busy_; }

    // Starts a command; false (nothing queued) while another one runs.
    bool Run(Task work, Task done);
    // Waits for the work under way and runs its done step now (closing, tests). Nothing when idle.
    void Wait();
    // On the owner's thread, after the poster asked for it: runs the done step of the command whose
    // work has ended. A late call for a command that Wait() already ended does nothing.
    void Finish();

    // Lets go of `garbage` on a thread of its own, so that freeing a large list does not hold the
    // owner's thread; at once on the caller's thread without a poster.
    void Discard(std::shared_ptr<const void> garbage);

private:
    void End();

    Poster poster_;
    std::thread thread_;
    std::thread sweeper_;
    Task done_;
    bool busy_ = false;
    unsigned generation_ = 0;
    std::atomic<unsigned> ended_{0};   // the generation whose work has ended
};

}  // namespace kelvane
