#pragma once
// The deletion command: deletes the file of every listed row without the keep mark
// (clean/deletion.h, DeleteListedRows over the list), then shows the five-row report and disables
// the delete button with a red caption. The files are deleted off the window's thread
// (commands/run_command.h); the list is not changed until the report replaces it. A stopped
// deletion ends between two files and reports what happened. Where files in use cannot be told
// (platform::OpenFilesCheckable), the window asks first; Нет deletes nothing and leaves the list.
#include <cstdint>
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

// The status after a deletion to the trash: how much the trash holds of it (e.g. "в корзине 12 КБ").
inline constexpr std::string_view kTrashedStatus = "в корзине ";
// The undo's status: how many files came back, and how many stayed in the trash.
inline constexpr std::string_view kUndoneStatus = "возвращено: ";
inline constexpr std::string_view kUndoLeftStatus = ", осталось: ";
// The size as the status line says it: "512 Б", "12 КБ", "3,4 МБ", "1,2 ГБ".
std::string SizeForStatus(std::uint64_t bytes);

void DeleteListedFiles(WindowState& w);
// The menu's checkable item: the deletion goes to the trash (stored at once, as a tick is).
void SetTrashMode(WindowState& w, bool on);
// The menu's undo: puts back the files the window's last deletion moved to the trash, each while
// it is still the file put there and nothing has taken its place; the status says how many came
// back (and stayed). Nothing without such a deletion.
void UndoLastDeletion(WindowState& w);
// True when UndoLastDeletion has files to put back.
bool CanUndoLastDeletion(const WindowState& w);
// The five report rows for the counts, top first.
std::vector<std::string> DeletionReport(const DeletionCounts& counts);
}  // namespace kelvane
