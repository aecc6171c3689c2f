#include "commands/search_command.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/run_command.h"
#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "search/drive_walk.h"
#include "search/package_marks.h"

namespace kelvane {

namespace {

// The start of a search, whichever way it was started: it shows and says that it runs.
CommandStart SearchStart(WindowState& w, std::shared_ptr<WalkControl> control) {
    CommandStart start;
    start.activity = Activity::Searching;
    start.status = kSearching;
    start.statusBefore = w.statusBeforePress;
    start.walk = std::move(control);
    w.View().announce(std::string(kSearching.substr(kSearching.find_first_not_of(' '))));
    return start;
}

// The end of every search that was not ended by an exception.
void FinishSearch(WindowState& w, bool stopped) {
    const int listed = w.results.RowCount() - 1;
    w.results.PadTo(13);
    const std::string status(stopped ? kSearchStopped : kSearchFinished);
    w.SetLabel3(status);
    w.View().focusResultList();
    w.View().repaintResultList();
    w.SetDeleteIndicator(true, CaptionColor::Black);
    w.View().announce(status + ". " + std::string(kFilesFound) + std::to_string(listed));
}

// The end of a search that could not read the package lists whole: it lists nothing, since no row
// may go without the keep mark its package gives it, and says why unless it was stopped.
void EndWithoutRows(WindowState& w, const platform::PackageFiles& owned) {
    w.SetLabel1("0");
    FinishSearch(w, true);
    if (owned.fault() != platform::PackageFiles::Fault::Stopped) throw std::runtime_error(PackageListsFailure(owned));
}

// The names a search with these masks can list: those of the eight table masks (and the window's
// read ahead reads them alike); every name for any other pattern.
platform::PackageFiles::NameFilter ListableNames(const std::vector<MaskEntry>& masks) {
    for (const MaskEntry& entry : masks) {
        bool inTable = false;
        for (const MaskEntry& known : MaskTable()) inTable = inTable || known.pattern == entry.pattern;
        if (!inTable) return {};
    }
    return TableMaskNames();
}

// The package lists once read: by the reading under way when there is one, else here (the caller
// being off the window's thread). Gives up on the reading when stop is set.
std::shared_ptr<const platform::PackageFiles> ListsRead(const std::shared_ptr<platform::PackageFilesReading>& reading,
                                                        const std::atomic<bool>& stop,
                                                        platform::PackageFiles::NameFilter names) {
    return reading ? reading->Wait(stop) : platform::PackageFiles::Load(&stop, names);
}

// A finder with its own event handlers runs here, mask by mask, as it always has: the handlers may
// look at anything on this thread. Its rows are listed, with their keep marks, once the package
// lists are read; that read runs off this thread like a walk's (it may take as long as a hung file
// system holds it), and Escape gives up on it. The lists are read for every name: the handlers
// may change the finder's pattern or put other paths in its list.
void SearchWithHandlers(WindowState& w, const std::vector<MaskEntry>& ticked) {
    auto reading = platform::PackageFilesReading::Start(platform::PackageFiles::AdminDir(), {});
    auto groups = std::make_shared<std::vector<PatternMatches>>();
    for (const MaskEntry& entry : ticked) {
        w.FindFile1.Filter = std::string(entry.pattern);
        w.FindFile1.Execute();
        auto [files, ids] = w.FindFile1.TakeResult();
        groups->push_back(PatternMatches{std::move(files), std::move(ids)});
    }
    auto control = std::make_shared<WalkControl>();
    CommandStart start = SearchStart(w, control);
    RunCommand(
        w, std::move(start), [control, reading] { return ListsRead(reading, control->stop, {}); },
        [control, groups](WindowState& win, std::shared_ptr<const platform::PackageFiles>&& owned) {
            if (!owned->Complete()) {
                EndWithoutRows(win, *owned);
                return;
            }
            for (PatternMatches& found : *groups) {
                win.FindFile1.SetResult(std::move(found.files), std::move(found.identities));
                AddFoundFiles(win);
            }
            groups->clear();
            MarkPackageOwned(win.results, 0, win.results.RowCount(), *owned);
            FinishSearch(win, control->stop.load(std::memory_order_relaxed));
        });
}

}  // namespace

platform::PackageFiles::NameFilter TableMaskNames() {
    // The name under which the set is kept changes with what MatchesAnyTableMask passes.
    return {MatchesAnyTableMask, "eight-table-masks-1"};
}

std::string PackageListsFailure(const platform::PackageFiles& files) {
    using Fault = platform::PackageFiles::Fault;
    std::string reason;
    switch (files.fault()) {
    case Fault::None: return {};
    case Fault::Unreadable: reason = "нет доступа или ошибка чтения"; break;
    case Fault::NotAFile: reason = "это не обычный файл"; break;
    case Fault::TooLarge: reason = "файл больше 64 МБ"; break;
    case Fault::BadLine: reason = "строка длиннее любого пути"; break;
    case Fault::NoMemory: reason = "не хватило памяти"; break;
    case Fault::Stopped: reason = "чтение прервано"; break;
    }
    const std::string what = files.faultPath().empty() ? "Списки файлов пакетов не прочитаны"
                                                        : "Список файлов пакетов «" + files.faultPath() + "» не прочитан";
    return what + " (" + reason + "). Без " + (files.faultPath().empty() ? "них" : "него") +
           " нельзя узнать, какие найденные файлы принадлежат установленным программам, поэтому поиск "
           "ничего не показывает.";
}

DriveRows SearchDriveRows(const std::string& root, const std::vector<MaskEntry>& masks, TAttrOptions attributes,
                          WalkControl* control, const WalkOptions& options) {
    std::vector<std::string> patterns;
    for (const MaskEntry& entry : masks) patterns.emplace_back(entry.pattern);
    // The package lists are read (or found unchanged) beside the walk, on a thread that the search
    // gives up on when it is stopped: a list that never ends cannot hold it.
    const platform::PackageFiles::NameFilter names = ListableNames(masks);
    const auto lists = platform::PackageFilesReading::Start(platform::PackageFiles::AdminDir(), names);
    DriveRows rows;
    rows.groups = WalkDrive(root, patterns, attributes.bits(), control, options);
    static const std::atomic<bool> notStopped{false};
    const std::atomic<bool>& stop = control ? control->stop : notStopped;
    rows.packageFiles = ListsRead(lists, stop, names);
    if (!rows.packageFiles->Complete()) {
        rows.groups.clear();
        return rows;
    }
    // Files and folders of installed packages start with the keep mark.
    for (PatternMatches& found : rows.groups) MarkPackageOwned(found.files, *rows.packageFiles, &found.identities);
    return rows;
}

void SearchTempFiles(WindowState& w) {
    if (w.Busy()) return;
    w.ClearResults();
    w.FindFile1.Directory = w.SearchRoot;
    // One read of each folder serves every ticked mask; the finder then holds, mask by mask, the
    // very paths its own run would have found, so the rows are those of one run per mask.
    std::vector<MaskEntry> ticked;
    std::vector<std::string> patterns;
    for (const MaskEntry& entry : MaskTable()) {
        if (!w.Ticked(entry.checkBox)) continue;
        ticked.push_back(entry);
        patterns.emplace_back(entry.pattern);
    }
    if (ticked.empty()) {
        // Nothing can be listed, so no package list is needed to mark it.
        w.statusBeforePress.reset();
        FinishSearch(w, false);
        return;
    }
    if (!WalkServes(w.FindFile1, patterns)) {
        SearchWithHandlers(w, ticked);
        return;
    }

    AttrMask = static_cast<std::int32_t>(w.FindFile1.Attributes.bits());
    auto control = std::make_shared<WalkControl>();
    control->afterFolder = w.hooks.afterFolder;
    CommandStart start = SearchStart(w, control);
    RunCommand(
        w, std::move(start),
        [control, ticked, root = w.FindFile1.Directory, attributes = w.FindFile1.Attributes,
         options = WalkOptions{w.hooks.walkReaders}] {
            // The rows are marked here, so that the window's thread only appends them.
            return SearchDriveRows(root, ticked, attributes, control.get(), options);
        },
        [control, ticked](WindowState& win, DriveRows&& rows) {
            if (!rows.packageFiles->Complete()) {
                EndWithoutRows(win, *rows.packageFiles);
                return;
            }
            for (std::size_t group = 0; group < ticked.size(); ++group) {
                win.FindFile1.Filter = std::string(ticked[group].pattern);
                PatternMatches& found = rows.groups[group];
                win.FindFile1.SetResult(std::move(found.files), std::move(found.identities));
                AddFoundFiles(win);
            }
            rows.groups.clear();
            FinishSearch(win, control->stop.load(std::memory_order_relaxed));
        });
}

std::shared_ptr<platform::PackageFilesReading> ReadPackageListsAhead() {
    // Without a thread to spare, the first search reads them beside its walk. Read as the search
    // reads them, so that the search finds them read.
    return platform::PackageFilesReading::Start(platform::PackageFiles::AdminDir(), TableMaskNames());
}

void AddFoundFiles(WindowState& w) {
    if (w.FindFile1.Files().empty()) return;
    // The rows are handed over, not copied: the finder's lists are left empty.
    auto [files, ids] = w.FindFile1.TakeResult();
    w.results.AppendPaths(std::move(files), std::move(ids));
    // The window does not repaint while the command runs: the label's view is told once, with the
    // final value.
    w.Label1 = std::to_string(w.results.RowCount() - 1);
    w.SetLabel1(w.Label1);
}

void SearchButtonClicked(WindowState& w) {
    if (w.activity() == Activity::Searching || w.activity() == Activity::Deleting) {
        StopRunningCommand(w);
        return;
    }
    SearchTempFiles(w);
}

void StopRunningCommand(WindowState& w) {
    const bool stoppable = w.activity() == Activity::Searching || w.activity() == Activity::Deleting;
    const bool first = stoppable && !w.StopRequested();
    w.StopCommand();
    if (!first) return;
    w.SetLabel3(std::string(kStopping));
    w.View().announce(std::string(kStopping));
}

void ResetResults(WindowState& w) {
    if (w.Busy()) return;
    w.SetLabel1("0");
    w.ClearResults();
}

void PressResultRow(WindowState& w, int row) {
    if (w.Busy()) return;
    if (w.results.RowCount() <= 1) return;
    if (row < 0 || row >= w.results.RowCount()) return;
    w.results.ToggleKeepMark(row);
}

void ShowProgress(WindowState& w) {
    // Once asked to stop, the status says so until the command has stopped.
    if (w.StopRequested() && w.activity() == Activity::Deleting) return;
    switch (w.activity()) {
    case Activity::Searching: {
        // From the menu the count keeps its old value until the first row is found.
        const std::uint64_t found = w.Progress();
        if (found > 0) w.SetLabel1(std::to_string(found));
        break;
    }
    case Activity::Deleting: {
        const std::uint64_t total = w.ProgressTotal();
        const std::uint64_t done = w.Progress();
        const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
        w.SetLabel3("удаление " + std::to_string(percent) + "%");
        break;
    }
    default:
        break;
    }
}

}  // namespace kelvane
