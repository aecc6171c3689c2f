#include "search/package_marks.h"

#include <algorithm>

#include "platform/paths.h"

namespace kelvane {

bool PackageOwnsRow(std::string_view rowText, const platform::PackageFiles& owned) {
    if (owned.Empty() || rowText.empty() || HasKeepMark(rowText)) return false;
    const auto linuxPath = platform::ToLinuxPath(rowText);
    return linuxPath && owned.Owns(*linuxPath);
}

int MarkPackageOwned(ResultList& list, int firstRow, int endRow, const platform::PackageFiles& owned) {
    if (owned.Empty()) return 0;
    int marked = 0;
    for (int row = std::max(firstRow, 0); row < std::min(endRow, list.RowCount()); ++row) {
        if (!PackageOwnsRow(list.RowText(row), owned)) continue;
        list.ToggleKeepMark(row);
        ++marked;
    }
    return marked;
}

}  // namespace kelvane
