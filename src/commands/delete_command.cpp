#include "commands/delete_command.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "commands/run_command.h"
#include "commands/window_state.h"
#include "platform/file_system.h"

namespace kelvane {

std::vector<std::string> DeletionReport(const DeletionCounts& counts) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(counts.found),
            "Файлов удалено - " + std::to_string(counts.deleted),
            "Файлов не удалялось - " + std::to_string(counts.notDeleted)};
}

void DeleteListedFiles(WindowState& w) {
    if (w.Busy()) return;
    auto control = std::make_shared<DeletionControl>();
    control->beforeRow = w.hooks.beforeRow;
    control->workers = w.hooks.deletionWorkers;
    // Files in use would go unnoticed: only with the user's word (a few system calls to find out).
    if (!platform::OpenFilesCheckable()) {
        if (!w.View().confirm(std::string(kUncheckedOpenFilesQuestion))) return;
        control->uncheckedOpenFilesMayGo = true;
    }
    // The progress shown meanwhile goes at the end: the status keeps the text it had, or says that
    // the deletion was stopped, so that the files not reached do not read as failures.
    const auto rows = static_cast<std::size_t>(w.results.RowCount());
    CommandStart start;
    start.activity = Activity::Deleting;
    start.restoreStatus = true;
    start.deletion = control;
    start.progressTotal = static_cast<std::uint64_t>(rows);
    RunCommand(
        w, std::move(start),
        // The list itself, read in place (commands/run_command.h says why that is safe).
        [control, &list = std::as_const(w.results)] { return DeleteListedRows(list, control.get()); },
        [control, rows](WindowState& win, DeletionCounts counts) {
            // Stopped: asked to, before the last row was handled.
            const bool stopped = control->stop.load(std::memory_order_relaxed) &&
                                 control->done.load(std::memory_order_relaxed) < rows;
            if (stopped) win.SetLabel3(std::string(kDeletionStoppedStatus));
            win.ClearResults();
            ResultList& list = win.results;
            list.SetRowCount(5);
            const std::vector<std::string> report = DeletionReport(counts);
            for (int row = 0; row < 5; ++row) list.SetRowText(row, report[static_cast<std::size_t>(row)]);
            win.SetDeleteIndicator(false, CaptionColor::Red);
            win.View().announce(std::string(stopped ? kDeletionStopped : kDeletionFinished) + ". " + report[3] + ". " +
                                report[4] + ".");
        });
}

}  // namespace kelvane
