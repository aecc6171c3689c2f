#include "search/package_marks.h"

#include <algorithm>
#include <string>

#include "platform/paths.h"

namespace kelvane {

namespace {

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

// The Linux path of a row into out, as platform::LinuxPathInto gives it (without allocating once
// out is large enough), with the drive's root resolved. False when the row names nothing.
bool LinuxPathOf(std::string_view row, std::string& out, ResolvedRoots& roots) {
    const platform::DriveList& drives = *platform::CurrentDrivesOfThisThread();
    if (!platform::LinuxPathInto(row, drives, out)) return false;
    const platform::Drive* drive = row.size() >= 2 && row[1] == ':' ? drives.Find(row[0]) : nullptr;
    if (!drive) return true;   // a \\?\unix path: taken from "/" as it stands
    const std::string& resolved = roots.Of(*drive);
    const std::string_view root = drive->root == "/" ? std::string_view() : std::string_view(drive->root);
    if (resolved == root) return true;
    out.replace(0, root.size(), resolved);
    if (out.empty()) out = "/";
    return out.size() <= platform::kMaxLinuxPath;
}

bool OwnsRow(std::string_view rowText, const platform::EntryIdentity* identity, const platform::PackageFiles& owned,
             std::string& path, ResolvedRoots& roots) {
    if (owned.Empty() || rowText.empty() || HasKeepMark(rowText)) return false;
    if (identity && !identity->empty() && owned.OwnsFile(identity->device, identity->inodes.back())) return true;
    return LinuxPathOf(rowText, path, roots) && owned.Owns(path);
}

}  // namespace

bool PackageOwnsRow(std::string_view rowText, const platform::PackageFiles& owned, const platform::EntryIdentity* identity) {
    std::string path;
    ResolvedRoots roots;
    return OwnsRow(rowText, identity, owned, path, roots);
}

int MarkPackageOwned(ResultList& list, int firstRow, int endRow, const platform::PackageFiles& owned) {
    if (owned.Empty()) return 0;
    std::string path;
    ResolvedRoots roots;
    int marked = 0;
    for (int row = std::max(firstRow, 0); row < std::min(endRow, list.RowCount()); ++row) {
        if (!OwnsRow(list.RowText(row), &list.RowIdentity(row), owned, path, roots)) continue;
        list.ToggleKeepMark(row);
        ++marked;
    }
    return marked;
}

int MarkPackageOwned(std::vector<std::string>& paths, const platform::PackageFiles& owned,
                     const std::vector<platform::EntryIdentity>* identities) {
    if (owned.Empty()) return 0;
    std::string path;
    ResolvedRoots roots;
    int marked = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string& text = paths[i];
        const platform::EntryIdentity* identity = identities && i < identities->size() ? &(*identities)[i] : nullptr;
        if (!OwnsRow(text, identity, owned, path, roots)) continue;
        text.insert(0, KeepMark);
        ++marked;
    }
    return marked;
}

}  // namespace kelvane
