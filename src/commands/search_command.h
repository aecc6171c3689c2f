#pragma once
// The search command: one run of FindFile1 per ticked mask in table order over SearchRoot, the
// paths appended to the result list, the list padded to 13 rows, "поиск окончен", focus and
// repaint of the list, the delete button enabled with a black caption. The drive (unless the
// finder has event handlers of its own, which run on the window's thread) and the package lists
// (only when a mask is ticked) are read off the window's thread (commands/run_command.h);
// meanwhile the status reads "   идет поиск" and the count follows the rows found. A stopped
// search lists what it found, in the order a whole search gives, and says so.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "masks/mask_table.h"
#include "search/drive_walk.h"
#include "platform/package_files.h"
#include "search/finder.h"

namespace kelvane {
class WindowState;

inline constexpr std::string_view kSearching = "   идет поиск";
inline constexpr std::string_view kSearchFinished = "поиск окончен";
inline constexpr std::string_view kSearchStopped = "поиск прерван";
// The status from Escape (or Стоп) until the command under way has stopped.
inline constexpr std::string_view kStopping = "остановка";
// Said with the count after the status at the end of a search: "поиск окончен. Найдено файлов: 3".
inline constexpr std::string_view kFilesFound = "Найдено файлов: ";

// The search's rows without a window: one walk below `root` (a Windows folder path, "C:") that
// reads each folder once for all the masks given (ticked entries, in table order), with the
// finder's attribute filter. For each mask, in that order, the rows the window lists for it: the
// paths one finder run would find, in its order, the files and folders of installed packages
// behind the keep mark, and beside each path who its entry was. The window appends them group
// after group. control may be null; after a stop, the rows of the folders read so far, in the
// order of a whole search. The package lists are read beside the walk; when they cannot be read
// whole (or the search was stopped before they were), no row is given at all, since none may go
// without the keep mark its package gives it. Runs on the caller's thread; throws what the walk
// throws.
struct DriveRows {
    std::vector<PatternMatches> groups;                     // one per mask given, in that order
    std::shared_ptr<const platform::PackageFiles> packageFiles;   // as read for the marks; never null
};
DriveRows SearchDriveRows(const std::string& root, const std::vector<MaskEntry>& masks, TAttrOptions attributes,
                          WalkControl* control = nullptr, const WalkOptions& options = {});

void SearchTempFiles(WindowState& w);
// The names the eight table masks match: the package lists read for them keep only the paths of
// such names, look for links only above them, and are kept between runs (platform::PackageFiles).
platform::PackageFiles::NameFilter TableMaskNames();
// Reads the package lists whose files a search keeps (platform/package_files.h) on a thread of its
// own, so that the first search finds them read and only checks that they are current; the window
// calls it when it opens and keeps the handle while it is open. Dropping the handle never waits
// for the read (a list on a hung file system must not hold the program at exit). nullptr when no
// thread could be started.
std::shared_ptr<platform::PackageFilesReading> ReadPackageListsAhead();
// A search needs the package lists read whole: one that cannot read them lists nothing and ends
// with this message (the window shows it in its error box), naming the file and the reason.
std::string PackageListsFailure(const platform::PackageFiles& files);
void AddFoundFiles(WindowState& w);
// The search button's click: starts a search, or stops the search or deletion under way.
void SearchButtonClicked(WindowState& w);
// Escape, Стоп or closing: asks the search or deletion under way to stop, and the status says so
// until it has. Nothing when no command that can stop runs.
void StopRunningCommand(WindowState& w);
// The reset command: Label1 := "0", then the list is cleared.
void ResetResults(WindowState& w);
// A press on the result list at row (or -1 for no row): toggles that row's keep mark.
void PressResultRow(WindowState& w, int row);
// A few times a second while a command runs: the count label follows the rows found, the status
// label the share of rows deleted.
void ShowProgress(WindowState& w);
}  // namespace kelvane
