#pragma once
// Deletion of the files that listed rows name. Plain values in, counts out: the command that shows
// the report makes its text. Rows are handled top down through one platform::DeletionSession; a
// marked or empty row is counted and never touched; a row's file is deleted only while it is still
// the entry the search listed, files held open by a visible process stay, and no file's mode is
// changed. A row whose file an earlier row of the same deletion removed counts as deleted.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "search/result_list.h"

namespace kelvane {

// One row as the list holds it: its text (maybe with the keep mark) and, for a row the search
// listed, who its entry was.
struct ListedRow {
    std::string text;
    platform::EntryIdentity identity;
};

// found = marked + unmarked non-empty rows; deleted = files actually removed; notDeleted = the rest.
struct DeletionCounts {
    int found = 0;
    int deleted = 0;
    int notDeleted = 0;
};

// Steering a deletion from another thread (commands/run_command.h says how the threads share it):
// stop ends it between two files; done counts the rows handled so far; beforeRow (tests) runs on
// the deleting thread before row n is handled.
struct DeletionControl {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> done{0};
    std::function<void(std::size_t row)> beforeRow;
};

DeletionCounts DeleteListedRows(const std::vector<ListedRow>& rows, DeletionControl* control = nullptr);
// The same over the list's own rows, read in place: the caller keeps the list unchanged meanwhile
// (the deletion command's read-only share of the window's list, commands/run_command.h).
DeletionCounts DeleteListedRows(const ResultList& rows, DeletionControl* control = nullptr);

}  // namespace kelvane
