#pragma once
// How every long command runs: its work off the window's thread, its end step back on it. The one
// place that says what crosses threads; the rest of the code points here.
//
// What crosses threads, and how
//
// - The owner's thread (the window's, or a headless caller's) owns the window state: its labels,
//   ticks, activity, view, finder and result list. Only it starts a command, reads the activity
//   and runs end steps.
// - A command's work runs on a thread of its own that RunCommand starts. It gets its inputs by
//   value, copied into it before the thread starts (the thread's start orders them before the
//   work), and never touches the window state or a widget, with one exception below.
// - What the work makes (its result, or the exception it ended with) goes into a holder that only
//   the end step reads. The end step runs on the owner's thread after the work's thread has been
//   joined (CommandWorker::Finish or Wait): the join, not the poster's queued call, orders every
//   write of the work before the end step. The poster only asks for the end step; it carries
//   nothing.
// - While the work runs, the two sides share only atomics: the control's stop flag (set by the
//   owner, read by the work between two folders or two files) and its progress counters (written
//   by the work, read by the owner a few times a second). They order nothing else, so they are
//   relaxed. The test hooks in the control run on the work's thread and are set before the start.
// - A deletion reads the window's result list in place (a million rows are not copied): a read-
//   only share. While it runs the activity keeps every command that would change the list (a
//   search, a reset, a press on a row, another deletion) from running, so the owner only reads
//   the list too (to paint it); the list changes again only in the end step, after the join.
// - Below the work: the walk's readers are described at the top of search/drive_walk.cpp; the
//   drive list and the package lists are handed out as shared_ptr<const ...> snapshots that no
//   one changes (platform/drives.h, platform/package_files.h).
// - The deletion's workers (clean/deletion.h): DeleteListedRows starts them and joins them before
//   it returns; each takes whole groups of rows through one atomic counter, has its own
//   platform::DeletionSession and counts, and writes the outcomes of its own rows only. They read
//   the rows and the keep marks, which nobody changes meanwhile, and share the control's atomics
//   as above (current: the row begun last, relaxed). An exception on one stops the others at their
//   next row and is rethrown after the join.
// - The command line has no window state; its one other thread is the watch (cli/watch.h): started
//   and joined by its owner on the main thread, it follows one control at a time (Follow/Unfollow
//   under its mutex, never while a walk or deletion of that control runs), sets the control's stop
//   flag when a signal came (the handler only writes to an eventfd), reads the counters and the
//   current row's text (the rows unchanged until Unfollow) to draw a progress line, and takes the
//   folder a walk reader hands it under its own mutex.
// - A large list that is let go is freed on a thread of its own (CommandWorker::Discard), which
//   gets the only reference to it.
// - One command at a time: the window state's activity is the one busy flag. It is set here
//   before the work starts and cleared here before the end step runs, both on the owner's thread.
//   A thread that cannot be started leaves nothing busy: the activity and the controls are reset,
//   the status label shows again what it said before, and the error goes to the caller.
//
// Without a poster (headless callers, most tests) the work and the end step both run at once on
// the caller's thread, and the command has ended when RunCommand returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/window_state.h"

namespace kelvane {

// What the window does while a command runs.
struct CommandStart {
    Activity activity = Activity::Idle;
    std::string_view status;                     // the status label while it runs; empty: as it is
    bool restoreStatus = false;                  // the end step shows the status from before again
    // The status label from before the command (when another step changed it already, e.g. the
    // press on the search button); the label's text at the start when not given.
    std::optional<std::string> statusBefore;
    std::shared_ptr<WalkControl> walk;           // a search's control: stop and the rows found
    std::shared_ptr<DeletionControl> deletion;   // a deletion's control: stop and the rows done
    std::uint64_t progressTotal = 0;             // a deletion's rows, for its share done
};

// Starts a command: `work` on the worker, then `end` on the owner's thread once the work has
// ended without an exception (the activity is Idle and the controls are gone by then). When the
// work throws, the status label shows again what it said before and the end step rethrows. False,
// with nothing changed, while another command runs. Throws (std::system_error) when no thread can
// be started, with nothing left busy.
bool RunCommandSteps(WindowState& w, CommandStart start, std::function<void()> work, std::function<void()> end);

// The same with a result: `work` returns it on the worker, `end(WindowState&, Result&&)` gets it
// on the owner's thread.
template <class Work, class End>
bool RunCommand(WindowState& w, CommandStart start, Work work, End end) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        return RunCommandSteps(w, std::move(start), std::move(work), [&w, end = std::move(end)] { end(w); });
    } else {
        auto result = std::make_shared<std::optional<Result>>();
        return RunCommandSteps(
            w, std::move(start), [work = std::move(work), result]() mutable { result->emplace(work()); },
            [&w, end = std::move(end), result]() mutable { end(w, std::move(**result)); });
    }
}

}  // namespace kelvane
