#pragma once
// Rows naming a file or folder that an installed package owns start with the keep mark, as if the
// user had pressed them, so that one press of the delete button cannot damage a package. A press
// takes the mark off as usual.
#include <string>
#include <string_view>
#include <vector>

#include "platform/package_files.h"
#include "search/result_list.h"

namespace kelvane {

// True when rowText is a drive path without the keep mark whose Linux path a package owns, the
// drive's root taken with its links resolved (a row names what the walk found below that root), or
// whose identity, when given, is a file a package owns under another path (PackageFiles::OwnsFile:
// a bind mount of a package's folder, a hard link). A set of package files that could not be read
// whole owns every row.
bool PackageOwnsRow(std::string_view rowText, const platform::PackageFiles& owned,
                    const platform::EntryIdentity* identity = nullptr);

// Marks each row of [firstRow, endRow) that PackageOwnsRow accepts (with the row's identity), with
// ToggleKeepMark (so a view hears of it); returns how many rows it marked.
int MarkPackageOwned(ResultList& list, int firstRow, int endRow, const platform::PackageFiles& owned);

// The same over rows not yet listed: puts the keep mark before each of paths that PackageOwnsRow
// accepts (with identities[i], when given, for paths[i]), so that a search marks its rows on its
// worker; returns how many it marked.
int MarkPackageOwned(std::vector<std::string>& paths, const platform::PackageFiles& owned,
                     const std::vector<platform::EntryIdentity>* identities = nullptr);

}  // namespace kelvane
