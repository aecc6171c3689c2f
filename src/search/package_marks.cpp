#include "search/package_marks.h"

#include <algorithm>
#include <string>

#include "platform/drives.h"
#include "platform/paths.h"

namespace kelvane {

namespace {

constexpr std::size_t kMaxLinuxPath = 4095;

// "X:\a\b" with plain names only: no '/', no empty, "." or ".." name (every row a search lists).
bool IsPlainDrivePath(std::string_view row) {
    if (row.size() < 4 || row[1] != ':' || row[2] != '\\') return false;
    for (std::size_t start = 3;;) {
        const std::size_t end = std::min(row.find('\\', start), row.size());
        const std::string_view name = row.substr(start, end - start);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
        if (end == row.size()) return true;
        start = end + 1;
    }
}

// The Linux path of a row into out: the very path platform::ToLinuxPath gives, built without
// allocating for plain drive paths; any other row goes through ToLinuxPath. False when the row
// names nothing.
bool LinuxPathOf(std::string_view row, std::string& out) {
    const platform::Drive* drive = IsPlainDrivePath(row) ? platform::CurrentDrivesOfThisThread()->Find(row[0]) : nullptr;
    if (!drive) {
        const auto path = platform::ToLinuxPath(row);
        if (!path) return false;
        out = *path;
        return true;
    }
    out.assign(drive->root);
    if (out.empty() || out.back() != '/') out += '/';
    const std::size_t from = out.size();
    out.append(row.substr(3));
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\\', '/');
    return out.size() <= kMaxLinuxPath;
}

bool OwnsRow(std::string_view rowText, const platform::PackageFiles& owned, std::string& path) {
    if (owned.Empty() || rowText.empty() || HasKeepMark(rowText)) return false;
    return LinuxPathOf(rowText, path) && owned.Owns(path);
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
