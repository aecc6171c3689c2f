#include "commands/delete_command.h"

#include <exception>
#include <memory>
#include <utility>

#include "commands/window_state.h"

namespace kelvane {

std::vector<std::string> DeletionReport(const DeletionCounts& counts) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(counts.found),
            "Файлов удалено - " + std::to_string(counts.deleted),
            "Файлов не удалялось - " + std::to_string(counts.notDeleted)};
}

void DeleteListedFiles(WindowState& w) {
    if (w.Busy()) return;
    struct Job {
        DeletionCounts counts;
        std::exception_ptr failure;
    };
    auto job = std::make_shared<Job>();
    auto control = std::make_shared<DeletionControl>();
    control->beforeRow = w.hooks.beforeRow;
    w.deletionControl = control;
    w.progressTotal_ = static_cast<std::uint64_t>(w.results.RowCount());
    w.SetActivity(Activity::Deleting);
    // The worker reads the list in place: while the command runs nothing changes it, and the
    // window only reads it to paint.
    w.worker.Run(
        [job, control, &rows = std::as_const(w.results)] {
            try {
                job->counts = DeleteListedRows(rows, control.get());
            } catch (...) {
                job->failure = std::current_exception();
            }
        },
        [&w, job, control, status = w.Label3, rows = static_cast<std::size_t>(w.results.RowCount())] {
            // Stopped: asked to, before the last row was handled.
            const bool stopped = control->stop.load(std::memory_order_relaxed) &&
                                 control->done.load(std::memory_order_relaxed) < rows;
            w.deletionControl.reset();
            w.SetActivity(Activity::Idle);
            // The progress shown meanwhile goes: the status keeps the text it had, or says that the
            // deletion was stopped, so that the files not reached do not read as failures.
            w.SetLabel3(stopped ? std::string(kDeletionStoppedStatus) : status);
            if (job->failure) std::rethrow_exception(job->failure);
            w.ClearResults();
            ResultList& list = w.results;
            list.SetRowCount(5);
            const std::vector<std::string> report = DeletionReport(job->counts);
            for (int row = 0; row < 5; ++row) list.SetRowText(row, report[static_cast<std::size_t>(row)]);
            w.SetDeleteIndicator(false, CaptionColor::Red);
            w.View().announce(std::string(stopped ? kDeletionStopped : kDeletionFinished) + ". " + report[3] + ". " +
                              report[4] + ".");
        });
}

}  // namespace kelvane
