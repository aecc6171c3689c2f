#pragma once
// The command line's way into the search and the deletion that the window runs: the same walk
// with the window's finder settings, the same rows in the same order with the same keep marks
// (files of installed packages), and the same deletion with its identity check. Nothing here
// walks or deletes by itself; this seam only joins those parts, so that it follows them.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "platform/file_system.h"
#include "platform/package_files.h"
#include "search/drive_walk.h"
#include "search/result_list.h"

namespace kelvane::cli {

// One mask's rows as the window lists them: Windows paths (behind the keep mark when a package
// owns the entry) and who each entry was when listed.
using RowGroup = std::function<void(std::vector<std::string>&& texts, std::vector<platform::EntryIdentity>&& identities,
                                    int checkBox)>;

// The rows the window's search lists for these ticked boxes (by check-box number - 1) under
// searchRoot ("C:\"), handed over group by group, each mask in table order (its check-box number
// beside it), each group in the walk's order; after a stop, the rows of the folders read so far.
// The package lists are read beside the walk, as the window reads them, and returned: when they
// could not be read whole (or the stop came first) no row is handed over, as the window then lists
// none. Null when no box is ticked (nothing is searched).
std::shared_ptr<const platform::PackageFiles> SearchRows(const std::string& searchRoot, const std::array<bool, 8>& ticked,
                                                         WalkControl& control, const RowGroup& each);

// The package lists, read on a thread of their own as the window's search reads them (for the
// names the eight masks match, with the files' devices and inodes) and given up on when control's
// stop is set: for a plan's rows, whose names the plan reader has checked against their masks.
std::shared_ptr<const platform::PackageFiles> ReadPackageLists(WalkControl& control);

// The window's deletion of these rows, read in place: a row with the keep mark is never touched.
// outcomes gets one outcome per row.
DeletionCounts DeleteRows(const ResultList& rows, DeletionControl* control, std::vector<DeletionOutcome>& outcomes);

}  // namespace kelvane::cli
