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

// The drive roots that rows are read against, with every link in them resolved (a drive named
// C=/lib/x where /lib -> usr/lib lies at /usr/lib/x): below its root a row's path is free of links,
// since the walk never follows one, so the root is all there is to resolve. Once per letter for
// one marking. "" stands for "/", so that a root joins a path that starts with '/'.
class ResolvedRoots {
public:
    const std::string& Of(const platform::Drive& drive) {
        if (letter_ != drive.letter) {
            letter_ = drive.letter;
            root_ = platform::PackageFiles::ResolvedFolder(drive.root);
            if (root_ == "/") root_.clear();
        }
        return root_;
    }

private:
    char letter_ = 0;
    std::string root_;
};

// The Linux path of a row into out, the drive's root resolved: the path platform::ToLinuxPath
// gives, built without allocating for plain drive paths; any other row goes through ToLinuxPath.
// False when the row names nothing.
bool LinuxPathOf(std::string_view row, std::string& out, ResolvedRoots& roots) {
    const platform::Drive* drive = row.size() >= 2 && row[1] == ':' ? platform::FindDrive(row[0]) : nullptr;
    if (!drive || !IsPlainDrivePath(row)) {
        const auto path = platform::ToLinuxPath(row);
        if (!path) return false;
        const std::string_view root = drive && drive->root != "/" ? std::string_view(drive->root) : std::string_view();
        if (drive && path->compare(0, root.size(), root) == 0 && (path->size() == root.size() || (*path)[root.size()] == '/')) {
            out.assign(roots.Of(*drive));
            out.append(*path, root.size());
            if (out.empty()) out = "/";
        } else {
            out = *path;
        }
        return out.size() <= kMaxLinuxPath;
    }
    out.assign(roots.Of(*drive));
    out += '/';
    const std::size_t from = out.size();
    out.append(row.substr(3));
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\\', '/');
    return out.size() <= kMaxLinuxPath;
}

bool OwnsRow(std::string_view rowText, const platform::PackageFiles& owned, std::string& path, ResolvedRoots& roots) {
    if (owned.Empty() || rowText.empty() || HasKeepMark(rowText)) return false;
    return LinuxPathOf(rowText, path, roots) && owned.Owns(path);
}

}  // namespace

bool PackageOwnsRow(std::string_view rowText, const platform::PackageFiles& owned) {
    std::string path;
    ResolvedRoots roots;
    return OwnsRow(rowText, owned, path, roots);
}

int MarkPackageOwned(ResultList& list, int firstRow, int endRow, const platform::PackageFiles& owned) {
    if (owned.Empty()) return 0;
    std::string path;
    ResolvedRoots roots;
    int marked = 0;
    for (int row = std::max(firstRow, 0); row < std::min(endRow, list.RowCount()); ++row) {
        if (!OwnsRow(list.RowText(row), owned, path, roots)) continue;
        list.ToggleKeepMark(row);
        ++marked;
    }
    return marked;
}

int MarkPackageOwned(std::vector<std::string>& paths, const platform::PackageFiles& owned) {
    if (owned.Empty()) return 0;
    std::string path;
    ResolvedRoots roots;
    int marked = 0;
    for (std::string& text : paths) {
        if (!OwnsRow(text, owned, path, roots)) continue;
        text.insert(0, KeepMark);
        ++marked;
    }
    return marked;
}

}  // namespace kelvane
