#include "search/package_marks.h"

#include <algorithm>
#include <string>

#include "platform/paths.h"

namespace kelvane {

namespace {

bool OwnsRow(std::string_view rowText, const platform::PackageFiles& owned, std::string& path) {
    if (owned.Empty() || rowText.empty() || HasKeepMark(rowText)) return false;
    return platform::LinuxPathInto(rowText, path) && owned.Owns(path);
}

}  // namespace

bool PackageOwnsRow(std::string_view rowText, const platform::PackageFiles& owned) {
    std::string path;
    return OwnsRow(rowText, owned, path);
}

int MarkPackageOwned(ResultList& list, int firstRow, int endRow, const platform::PackageFiles& owned) {
    if (owned.Empty()) return 0;
    std::string path;
    int marked = 0;
    for (int row = std::max(firstRow, 0); row < std::min(endRow, list.RowCount()); ++row) {
        if (!OwnsRow(list.RowText(row), owned, path)) continue;
        list.ToggleKeepMark(row);
        ++marked;
    }
    return marked;
}

int MarkPackageOwned(std::vector<std::string>& paths, const platform::PackageFiles& owned) {
    if (owned.Empty()) return 0;
    std::string path;
    int marked = 0;
    for (std::string& text : paths) {
        if (!OwnsRow(text, owned, path)) continue;
        text.insert(0, KeepMark);
        ++marked;
    }
    return marked;
}

}  // namespace kelvane
