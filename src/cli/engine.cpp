/*
 * Joins the command line's places, masks and exclusions to the window's search and gathers the
 * finds in one row list. SearchPlaces hangs two hooks on the caller's control, one to refuse
 * folders and one to note unreadable ones, then walks the places in turn. Each walk brings its
 * package lists along, and RequireWholeLists passes judgement on them before that place's rows are
 * filtered by owner and moved into rows.
 */
#include "cli/engine.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "commands/search_command.h"
#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/paths.h"
#include "platform/plumbing.h"

namespace kelvane::cli {

namespace {

// Trailing slashes go because the callers compare whole paths and take the name after the last
// '/': "/srv/data/" becomes "/srv/data", while "/" stays. A path that does not convert comes back
// unchanged.
std::string LinuxFolder(const std::string& windowsFolder) {
    std::string path;
    if (!platform::LinuxPathInto(windowsFolder, path)) return windowsFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string WhyUnreadable(platform::DWORD error) {
    switch (error) {
    case platform::ERROR_ACCESS_DENIED: return "permission denied";
    case platform::ERROR_PATH_NOT_FOUND:
    case platform::ERROR_FILE_NOT_FOUND: return "gone, or replaced by a link";
    case platform::ERROR_FILENAME_EXCED_RANGE: return "its path is too long";
    default: return "cannot be read";
    }
}

}  // namespace

std::shared_ptr<const platform::PackageFiles> ReadPackageLists(WalkControl& control) {
    const platform::PackageFiles::NameFilter names = TableMaskNames();
    const auto lists = platform::PackageFilesReading::Start(platform::PackageFiles::AdminDir(), names);
    // Start may give nothing; the lists are then read on this thread, with the same names and the
    // same stop. The result can carry a fault, which RequireWholeLists turns into a Failure.
    return lists ? lists->Wait(control.stop) : platform::PackageFiles::Load(&control.stop, names);
}

void RequireWholeLists(const platform::PackageFiles& owned) {
    using Fault = platform::PackageFiles::Fault;
    std::string reason;
    // There is no default: a new Fault needs a case here, or its message goes out without a
    // reason.
    switch (owned.fault()) {
    case Fault::None: return;
    case Fault::Stopped:
        throw Failure{kExitStopped, "stopped while the package lists were read; nothing was listed or deleted"};
    case Fault::Unreadable: reason = "cannot be read"; break;
    case Fault::NotAFile: reason = "is not a regular file"; break;
    case Fault::TooLarge: reason = "is larger than 64 MiB"; break;
    case Fault::BadLine: reason = "has a line longer than any path"; break;
    case Fault::NoMemory: reason = "did not fit in memory"; break;
    }
    const std::string what = owned.faultPath().empty() ? "the package lists" : "the package list " + owned.faultPath();
    throw Failure{kExitUnreadable, what + " " + reason +
                                       ": without it nobody can tell which files installed packages own, so nothing "
                                       "was listed or deleted"};
}

Searched SearchPlaces(const std::vector<Place>& places, const std::array<bool, 8>& masks,
                      const std::vector<std::string>& excludes, WalkControl& control, Rows& rows) {
    std::vector<MaskEntry> entries;
    // checkBox counts from 1, so box 1 reads masks[0]. The order of entries matters later: group g
    // of a walk belongs to entries[g].
    for (const MaskEntry& entry : MaskTable())
        if (masks[static_cast<std::size_t>(entry.checkBox - 1)]) entries.push_back(entry);
    Searched searched;
    if (entries.empty()) return searched;

    // Folders an exclusion takes whole are not read: no row below them could go. Nor are the
    // desktop's trashes: what the user put there waits to be put back or emptied by the user, and
    // what this program put there only its own undo or purge may touch.
    std::vector<std::string> wholeFolderPatterns;
    for (const std::string& pattern : excludes)
        if (!pattern.empty() && pattern.back() == '*') wholeFolderPatterns.push_back(pattern);
    const std::string homeTrash = platform::XdgFolder("XDG_DATA_HOME", ".local/share") + "/Trash";
    control.enterFolder = [&wholeFolderPatterns, &homeTrash](const std::string& folder) {
        const std::string path = LinuxFolder(folder);
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        // The home trash is compared by its full path because its name is plain "Trash", which an
        // ordinary folder may also bear; ".Trash" and names like ".Trash-1000" are refused at any
        // depth.
        if (name == ".Trash" || name.rfind(".Trash-", 0) == 0 || path == homeTrash) return false;
        for (const std::string& pattern : wholeFolderPatterns)
            if (ExcludesWholeFolder(pattern, path)) return false;
        return true;
    };
    std::mutex mutex;
    const uid_t user = ::geteuid();
    for (const Place& place : places) {
        if (control.stop.load()) break;
        // A shared folder holds other users' folders, which they may keep from everyone else.
        if (place.ownFilesOnly) {
            // Set anew for each place, as control would otherwise keep the hook of the place
            // before.
            control.unreadable = nullptr;
        } else {
            control.unreadable = [&searched, &mutex](const std::string& folder, platform::DWORD error) {
                const std::lock_guard<std::mutex> lock(mutex);
                searched.unreadable.push_back(LinuxFolder(folder) + ": " + WhyUnreadable(error));
            };
        }
        // The window's own search, with its finder's attribute filter: one walk, the package lists
        // read beside it and given up on when stopped, no row when they could not be read whole.
        DriveRows found = SearchDriveRows(place.windowsPath, entries, kWindowFinderAttributes, &control);
        // Comes before AppendGroup, so a Failure adds none of this place's rows.
        if (found.packageFiles) RequireWholeLists(*found.packageFiles);
        for (std::size_t group = 0; group < found.groups.size(); ++group) {
            PatternMatches& m = found.groups[group];
            if (place.ownFilesOnly) {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < m.files.size(); ++i) {
                    const platform::EntryIdentity& id = m.identities[i];
                    // Without stamps the owner is not known, so such a row is dropped like another
                    // user's.
                    if (!id.stamped || id.owner != user) continue;
                    // Kept rows close up in order, files and identities in step: with owners me,
                    // other, me, row 2 moves to slot 1 and both lists shrink to 2.
                    if (kept != i) {
                        m.files[kept] = std::move(m.files[i]);
                        m.identities[kept] = std::move(m.identities[i]);
                    }
                    ++kept;
                }
                m.files.resize(kept);
                m.identities.resize(kept);
            }
            rows.AppendGroup(std::move(m.files), std::move(m.identities), entries[group].checkBox);
        }
    }
    control.unreadable = nullptr;
    control.enterFolder = nullptr;
    // Read after the last walk, so a stop during it counts too.
    searched.complete = !control.stop.load();
    searched.leftOut = control.leftOut.load();
    searched.foldersRead = control.foldersRead.load();
    return searched;
}

}  // namespace kelvane::cli
