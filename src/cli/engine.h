#pragma once
// The command line's way into the search and the deletion that the window runs: the same walk
// with the window's finder settings, the same rows in the same order with the same keep marks
// (files of installed packages), and the same deletion with its identity check. Nothing here
// walks or deletes by itself; this seam only joins those parts, so that it follows them.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "platform/file_system.h"
#include "search/drive_walk.h"

namespace kelvane::cli {

// One row as the window lists it.
struct FoundRow {
    std::string text;                   // a Windows path, behind the keep mark when a package owns it
    platform::EntryIdentity identity;   // who the entry was when listed
    int checkBox = 0;                   // the mask that found it (1..8, table order)
};

// The rows the window's search lists for these ticked boxes (by check-box number - 1) under
// searchRoot ("C:\"), handed to `each` one by one: grouped by mask in table order, each group in
// the walk's order. A row's memory goes with it (a million rows are not held twice). control may
// be null; after a stop, the rows of the folders read so far.
void SearchRows(const std::string& searchRoot, const std::array<bool, 8>& ticked, WalkControl* control,
                const std::function<void(FoundRow&&)>& each);

// The window's deletion of these rows: a row with the keep mark is never touched. outcomes gets
// one outcome per row.
DeletionCounts DeleteRows(const std::vector<ListedRow>& rows, DeletionControl* control,
                          std::vector<DeletionOutcome>& outcomes);

}  // namespace kelvane::cli
