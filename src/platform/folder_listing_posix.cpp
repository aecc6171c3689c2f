/*
 * Opens folders step by step below one start and turns a raw directory read into a filtered,
 * sorted list of entries. The tree's constructor notes the mount points below the start, and
 * OpenStart then fixes the device that OpenChild holds later folders to, so it must run before any
 * OpenChild. Each opened folder carries a place, whose mountWay leads MountedIn to the names that
 * Read must leave out. The functions taking a listed entry stat it again by name through its
 * folder's handle.
 */
#include "platform/folder_listing.h"

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>
#include <utility>

#include "platform/drives.h"
#include "platform/plumbing.h"
#include "platform/wildcard.h"

namespace kelvane::platform {

namespace {

// The folder must not be empty, because back() is read; "/" gets no second slash.
std::string LinuxChild(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// True when `path` lies strictly below `folder` (both absolute, no trailing slash but for "/").
bool IsBelow(const std::string& path, const std::string& folder) {
    // The general test below would look for a second slash at index 1 when the folder is "/".
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    // The slash test keeps "/mnt/ab" from counting as below "/mnt/a".
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

std::uint64_t DiskBlocksReadByThisThread() {
    rusage usage{};
    // The count is a running total, so a caller compares two readings; a failed call gives 0.
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_inblock);
}

FolderTree::FolderTree(const SplitPath& start) : start_(start) {
    const std::string linuxStart = LinuxPathOf(start_);
    startPlace_.linuxLength = linuxStart.size();
    // Every mount point below the start is left out of its folder's listing; the folders on the
    // way to one keep their Linux path, so that the others need none.
    const std::shared_ptr<const DriveList> drives = CurrentDrives();
    for (const std::string& mount : drives->mountPoints) {
        // The slash test also drops "/" itself, which has no name to leave out of a parent's
        // listing.
        if (mount.empty() || mount.back() == '/' || !IsBelow(mount, linuxStart)) continue;
        std::string parent = ParentOf(mount);
        // For a start of "/mnt" and a mount at "/mnt/a/b", "b" is filed under "/mnt/a", and both
        // "/mnt/a" and "/mnt" become ways. The climb stops early at a way already present, since
        // its ancestors were added with it.
        mounted_[parent].emplace_back(mount.substr(mount.rfind('/') + 1));
        while (ways_.insert(parent).second && parent != linuxStart) parent = ParentOf(parent);
    }
    const auto way = ways_.find(linuxStart);
    // Places point at strings inside ways_, which is not changed after this, so they hold as long
    // as the tree does.
    startPlace_.mountWay = way == ways_.end() ? nullptr : &*way;
}

DWORD FolderTree::OpenStart(bool forReading, ListedFolder& out) {
    const std::vector<std::string>& names = start_.names;
    // Only the last folder on the path is opened for reading; those before it are just passed
    // through.
    DWORD rc = FolderHandle::OpenStart(start_.startFolder, start_.device, forReading && names.empty(), out.handle);
    if (rc != ERROR_SUCCESS) return rc;
    // A drive is one file system; a path outside the drives may cross into others.
    stayOn_ = start_.onDrive ? out.handle.device() : 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FolderHandle next;
        rc = out.handle.OpenChild(names[i], stayOn_, forReading && i + 1 == names.size(), next);
        // Moved before the check, so after a failure out no longer holds the parent folder's
        // handle.
        out.handle = std::move(next);
        if (rc != ERROR_SUCCESS) return rc;
    }
    out.place = startPlace_;
    return ERROR_SUCCESS;
}

DWORD FolderTree::OpenChild(const ListedFolder& parent, std::string_view name, std::uint64_t listedInode,
                            bool forReading, ListedFolder& out) const {
    // On a drive every folder is on the start's device, so none may lie across a mount point.
    const DWORD rc = stayOn_ != 0 ? parent.handle.OpenListedChild(name, listedInode, forReading, out.handle)
                                  : parent.handle.OpenChild(name, 0, forReading, out.handle);
    if (rc != ERROR_SUCCESS) return rc;
    // A folder below "/" has a Linux path with no second slash.
    const std::size_t base = parent.place.linuxLength == 1 ? 0 : parent.place.linuxLength;
    // Below "/" (length 1), "mnt" gives 0 + 1 + 3 = 4; below that, "usb" gives 4 + 1 + 3 = 8, as
    // in "/mnt/usb".
    out.place.linuxLength = base + 1 + name.size();
    // Cleared before the parent's is read, so out must not be the same object as parent.
    out.place.mountWay = nullptr;
    if (parent.place.mountWay) {
        const auto way = ways_.find(LinuxChild(*parent.place.mountWay, name));
        if (way != ways_.end()) out.place.mountWay = &*way;
    }
    return ERROR_SUCCESS;
}

const std::vector<std::string>* FolderTree::MountedIn(const FolderPlace& place) const {
    if (!place.mountWay) return nullptr;
    // A folder can be on the way to a mount point and hold none itself, so the lookup may find
    // nothing.
    const auto it = mounted_.find(*place.mountWay);
    return it == mounted_.end() ? nullptr : &it->second;
}

bool ListingFits(const FolderPlace& place, std::string_view pattern) {
    return place.linuxLength + 1 + pattern.size() <= kMaxLinuxPath;
}

FolderListing::FolderListing(std::size_t initialBufferBytes) : reader_(initialBufferBytes) {}

DWORD FolderListing::Read(const FolderHandle& folder, const std::vector<std::string>* mounted, bool withDots,
                          const ListingSelection& select) {
    // The old names point into the buffer about to be refilled, and a failed read must leave
    // nothing kept.
    kept_.clear();
    const DWORD rc = reader_.Read(folder, listed_);
    if (rc != ERROR_SUCCESS) return rc;
    std::size_t dots = 0;   // "." and ".." are kept at the front
    for (const DirEntry& e : listed_) {
        // A name with a backslash cannot be named in a Windows path.
        if (e.name.find('\\') != std::string_view::npos) continue;
        const bool dot = IsDotEntry(e.name);
        if (dot && !withDots) continue;
        ListedEntry entry{e.name, e.kind, 0, e.inode, 0};
        // The directory read may not tell the kind; a stat settles it, as the attribute word and
        // the selection depend on it.
        if (entry.kind == EntryKind::Unknown) {
            EntryStat st;
            if (folder.StatEntry(e.name, st) != ERROR_SUCCESS) continue;   // gone meanwhile
            entry.kind = st.kind;
        }
        if (!dot && mounted && std::find(mounted->begin(), mounted->end(), e.name) != mounted->end()) continue;
        entry.attributes = AttributesOf(entry.kind, entry.name, false);
        entry.tag = select(entry);
        if (entry.tag == 0) continue;
        kept_.push_back(entry);
        // Swaps the dot entry with the first ordinary one: "b", "a", "." becomes ".", "a", "b".
        // The order this upsets is restored by the sorts below.
        if (dot) std::swap(kept_[dots++], kept_.back());
    }
    // By length, "." comes before "..".
    std::sort(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(dots),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name.size() < b.name.size(); });
    // The dot entries stay out of this sort, as a name such as "!" would otherwise come before
    // them.
    std::sort(kept_.begin() + static_cast<std::ptrdiff_t>(dots), kept_.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return CompareNamesUpper(a.name, b.name) < 0; });
    return ERROR_SUCCESS;
}

std::uint64_t BirthOf(const FolderHandle& folder, const ListedEntry& entry) {
    EntryStat st;
    return StatListed(folder, entry, st) ? st.birth : 0;
}

bool StatListed(const FolderHandle& folder, const ListedEntry& entry, EntryStat& out) {
    // The inode comparison catches a name that has passed to another file since the listing.
    return folder.StatEntry(entry.name, out) == ERROR_SUCCESS && out.inode == entry.inode;
}

DWORD AttributesWithReadOnly(const FolderHandle& folder, const ListedEntry& entry) {
    if (entry.kind != EntryKind::Regular) return entry.attributes;
    EntryStat st;
    // 0222 covers the write bits of owner, group and others: mode 0444 gives read-only, 0644 does
    // not. If the stat fails, the listed word stands.
    if (folder.StatEntry(entry.name, st) != ERROR_SUCCESS || (st.mode & 0222) != 0) return entry.attributes;
    return AttributesOf(entry.kind, entry.name, true);
}

}  // namespace kelvane::platform
