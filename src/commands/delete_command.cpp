#include "commands/delete_command.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "commands/run_command.h"
#include "commands/window_state.h"

namespace kelvane {

std::vector<std::string> DeletionReport(const DeletionCounts& counts) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(counts.found),
            "Файлов удалено - " + std::to_string(counts.deleted),
            "Файлов не удалялось - " + std::to_string(counts.notDeleted)};
}

void DeleteListedFiles(WindowState& w) {
    auto control = std::make_shared<DeletionControl>();
    control->beforeRow = w.hooks.beforeRow;
    // The progress shown meanwhile goes at the end; the status keeps the text it had.
    CommandStart start;
    start.activity = Activity::Deleting;
    start.restoreStatus = true;
    start.deletion = control;
    start.progressTotal = static_cast<std::uint64_t>(w.results.RowCount());
    RunCommand(
        w, std::move(start),
        // The list itself, read in place (commands/run_command.h says why that is safe).
        [control, &rows = std::as_const(w.results)] { return DeleteListedRows(rows, control.get()); },
        [](WindowState& win, DeletionCounts counts) {
            win.ClearResults();
            ResultList& rows = win.results;
            rows.SetRowCount(5);
            const std::vector<std::string> report = DeletionReport(counts);
            for (int row = 0; row < 5; ++row) rows.SetRowText(row, report[static_cast<std::size_t>(row)]);
            win.SetDeleteIndicator(false, CaptionColor::Red);
        });
}

}  // namespace kelvane
