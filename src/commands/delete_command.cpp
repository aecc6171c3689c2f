#include "commands/delete_command.h"

#include "commands/window_state.h"

namespace kelvane {

std::vector<std::string> DeletionReport(const DeletionCounts& counts) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(counts.found),
            "Файлов удалено - " + std::to_string(counts.deleted),
            "Файлов не удалялось - " + std::to_string(counts.notDeleted)};
}

void DeleteListedFiles(WindowState& w) {
    ResultList& list = w.results;
    std::vector<ListedRow> rows;
    rows.reserve(static_cast<std::size_t>(list.RowCount()));
    for (int row = 0; row < list.RowCount(); ++row) rows.push_back({list.RowText(row), list.RowIdentity(row)});

    const DeletionCounts counts = DeleteListedRows(rows);

    list.Clear();
    list.SetRowCount(5);
    const std::vector<std::string> report = DeletionReport(counts);
    for (int row = 0; row < 5; ++row) list.SetRowText(row, report[static_cast<std::size_t>(row)]);
    w.SetDeleteIndicator(false, CaptionColor::Red);
}

}  // namespace kelvane
