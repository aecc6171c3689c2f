#include "commands/run_command.h"

#include <exception>

namespace kelvane {

// The window state's side of a command's start and end (a friend of WindowState).
class CommandRun {
public:
    static void Begin(WindowState& w, const CommandStart& start) {
        w.statusBeforePress.reset();
        w.walkControl_ = start.walk;
        w.deletionControl_ = start.deletion;
        w.progressTotal_ = start.progressTotal;
        w.SetActivity(start.activity);
        if (!start.status.empty()) w.SetLabel3(std::string(start.status));
    }

    static void Reset(WindowState& w) {
        w.walkControl_.reset();
        w.deletionControl_.reset();
        w.progressTotal_ = 0;
        w.SetActivity(Activity::Idle);
    }
};

bool RunCommandSteps(WindowState& w, CommandStart start, std::function<void()> work, std::function<void()> end) {
    if (w.Busy()) return false;
    std::string before = start.statusBefore ? std::move(*start.statusBefore) : w.Label3;
    const bool restore = start.restoreStatus;
    CommandRun::Begin(w, start);
    auto failure = std::make_shared<std::exception_ptr>();
    auto guarded = [failure, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    auto ended = [&w, failure, end = std::move(end), before, restore] {
        CommandRun::Reset(w);
        if (*failure) {
            w.SetLabel3(before);
            std::rethrow_exception(*failure);
        }
        if (restore) w.SetLabel3(before);
        end();
    };
    if (!w.worker.Threaded()) {
        w.worker.Run(std::move(guarded), std::move(ended));   // the end step's rethrow comes out here
        return true;
    }
    try {
        w.worker.Run(std::move(guarded), std::move(ended));
    } catch (...) {
        // No thread for the work: nothing runs, and nothing may look as if it did.
        CommandRun::Reset(w);
        w.SetLabel3(before);
        throw;
    }
    return true;
}

}  // namespace kelvane
