#include "commands/delete_command.h"

#include <exception>
#include <memory>

#include "commands/window_state.h"

namespace kelvane {

std::vector<std::string> DeletionReport(const DeletionCounts& counts) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(counts.found),
            "Файлов удалено - " + std::to_string(counts.deleted),
            "Файлов не удалялось - " + std::to_string(counts.notDeleted)};
}

void DeleteListedFiles(WindowState& w) {
    if (w.Busy()) return;
    ResultList& list = w.results;
    struct Job {
        std::vector<ListedRow> rows;
        DeletionCounts counts;
        std::exception_ptr failure;
    };
    auto job = std::make_shared<Job>();
    job->rows.reserve(static_cast<std::size_t>(list.RowCount()));
    for (int row = 0; row < list.RowCount(); ++row) job->rows.push_back({list.RowText(row), list.RowIdentity(row)});

    auto control = std::make_shared<DeletionControl>();
    control->beforeRow = w.hooks.beforeRow;
    w.deletionControl = control;
    w.progressTotal_ = job->rows.size();
    w.SetActivity(Activity::Deleting);
    w.worker.Run(
        [job, control] {
            try {
                job->counts = DeleteListedRows(job->rows, control.get());
            } catch (...) {
                job->failure = std::current_exception();
            }
            job->rows.clear();
            job->rows.shrink_to_fit();
        },
        [&w, job, status = w.Label3] {
            w.deletionControl.reset();
            w.SetActivity(Activity::Idle);
            // The progress shown meanwhile goes; the status keeps the text it had.
            w.SetLabel3(status);
            if (job->failure) std::rethrow_exception(job->failure);
            ResultList& rows = w.results;
            rows.Clear();
            rows.SetRowCount(5);
            const std::vector<std::string> report = DeletionReport(job->counts);
            for (int row = 0; row < 5; ++row) rows.SetRowText(row, report[static_cast<std::size_t>(row)]);
            w.SetDeleteIndicator(false, CaptionColor::Red);
        });
}

}  // namespace kelvane
