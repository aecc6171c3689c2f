#pragma once
// The command line's way into the search and the deletion that the window runs: the same walk
// with the window's finder settings, the same rows in the same order with the same keep marks
// (files of installed packages), and the same deletion with its identity check. Nothing here
// walks or deletes by itself; this seam only joins those parts, so that it follows them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "cli/rows.h"
#include "cli/settings.h"
#include "platform/package_files.h"
#include "search/drive_walk.h"
#include "search/result_list.h"

namespace kelvane::cli {

// What searching the places gave besides the rows.
struct Searched {
    bool complete = true;                  // not stopped
    std::uint64_t leftOut = 0;             // entries too deep to list
    std::vector<std::string> unreadable;   // "PATH: why" for each folder that could not be read
    std::uint64_t foldersRead = 0;         // folders listed (an excluded folder is not)
};

// Appends to rows what the window's search lists in each place, place after place, each in the
// window's order (masks in table order, each in the walk's order), with the package lists read
// beside the walk as the window reads them. A folder that an exclusion takes whole is not read; in
// a place of own files only, the rows of other users' files are left out, and so are the folders
// that cannot be read (they are other users'). control follows the walks (a stop ends them).
// Throws Failure when the package lists cannot be read whole (nothing listed then).
Searched SearchPlaces(const std::vector<Place>& places, const std::array<bool, 8>& masks,
                      const std::vector<std::string>& excludes, WalkControl& control, Rows& rows);

// The package lists, read on a thread of their own as the window's search reads them (for the
// names the eight masks match, which every row of a plan has) and given up on when control's stop
// is set. Throws Failure when they cannot be read whole.
std::shared_ptr<const platform::PackageFiles> ReadPackageLists(WalkControl& control);

// A search stops nothing, and a plan deletes nothing, without the package lists read whole: a
// Failure says why (stopped: status 4).
void RequireWholeLists(const platform::PackageFiles& owned);

}  // namespace kelvane::cli
