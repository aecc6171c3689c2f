#pragma once
// One command at a time, its long part off the window's thread. Run hands `work` to a worker
// thread and, when it has ended, runs `done` on the thread that owns the window state (through
// the poster the window installs). Without a poster both run at once on the caller's thread, so
// headless callers see a command end before Run returns. work never touches the window state;
// done is the only step that does.
#include <functional>
#include <thread>

namespace kelvane {

class CommandWorker {
public:
    using Task = std::function<void()>;
    // Queues a task to run later on the owner's thread; callable from any thread, never blocks.
    using Poster = std::function<void(Task)>;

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

private:
    void Finish(unsigned generation);

    Poster poster_;
    std::thread thread_;
    Task done_;
    bool busy_ = false;
    unsigned generation_ = 0;
};

}  // namespace kelvane
