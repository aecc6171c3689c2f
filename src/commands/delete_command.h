#pragma once
// The deletion command: deletes the file of every listed row without the keep mark
// (clean/deletion.h, DeleteListedRows over the list), then shows the five-row report and disables
// the delete button with a red caption. The files are deleted off the window's thread
// (commands/run_command.h); the list is not changed until the report replaces it. A stopped
// deletion ends between two files and reports what happened. Where files in use cannot be told
// (platform::OpenFilesCheckable), the window asks first; Нет deletes nothing and leaves the list.
#include <string>
#include <string_view>
#include <vector>

#include "clean/deletion.h"

namespace kelvane {
class WindowState;

// The status after a deletion that was stopped (the status line has room for no more); a whole
// deletion leaves the status as it was.
inline constexpr std::string_view kDeletionStoppedStatus = "удаление: стоп";
// Said with the counts at the end of a deletion, stopped or whole.
inline constexpr std::string_view kDeletionStopped = "удаление прервано";
inline constexpr std::string_view kDeletionFinished = "удаление окончено";
// Asked before a deletion where files in use cannot be told (Да / Нет).
inline constexpr std::string_view kUncheckedOpenFilesQuestion =
    "Открытые файлы проверить нельзя. Удалить файлы без этой проверки?";

void DeleteListedFiles(WindowState& w);
// The five report rows for the counts, top first.
std::vector<std::string> DeletionReport(const DeletionCounts& counts);
}  // namespace kelvane
