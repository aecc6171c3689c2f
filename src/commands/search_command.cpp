#include "commands/search_command.h"

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/run_command.h"
#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "search/drive_walk.h"
#include "search/package_marks.h"

namespace kelvane {

namespace {

// The end of every search that was not ended by an exception.
void FinishSearch(WindowState& w, bool stopped) {
    w.results.PadTo(13);
    w.SetLabel3(std::string(stopped ? kSearchStopped : kSearchFinished));
    w.View().focusResultList();
    w.View().repaintResultList();
    w.SetDeleteIndicator(true, CaptionColor::Black);
}

}  // namespace

std::vector<PatternMatches> SearchDriveRows(const std::string& root, const std::vector<MaskEntry>& masks,
                                            TAttrOptions attributes, WalkControl* control, const WalkOptions& options) {
    std::vector<std::string> patterns;
    for (const MaskEntry& entry : masks) patterns.emplace_back(entry.pattern);
    // The package lists are read (or found unchanged) beside the walk; after it without a thread
    // to spare.
    std::future<std::shared_ptr<const platform::PackageFiles>> owned;
    try {
        owned = std::async(std::launch::async, [] { return platform::PackageFiles::Load(); });
    } catch (const std::system_error&) {
    }
    std::vector<PatternMatches> rows = WalkDrive(root, patterns, attributes.bits(), control, options);
    // Files and folders of installed packages start with the keep mark.
    const auto files = owned.valid() ? owned.get() : platform::PackageFiles::Load();
    for (PatternMatches& found : rows) MarkPackageOwned(found.files, *files);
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
    const bool onePass = !patterns.empty() && WalkServes(w.FindFile1, patterns);
    if (!onePass) {
        // A finder with its own event handlers runs here, mask by mask, as it always has.
        w.statusBeforePress.reset();
        for (const MaskEntry& entry : ticked) {
            w.FindFile1.Filter = std::string(entry.pattern);
            w.FindFile1.Execute();
            AddFoundFiles(w);
        }
        MarkPackageOwned(w.results, 0, w.results.RowCount(), *platform::PackageFiles::Load());
        FinishSearch(w, false);
        return;
    }

    AttrMask = static_cast<std::int32_t>(w.FindFile1.Attributes.bits());
    auto control = std::make_shared<WalkControl>();
    control->afterFolder = w.hooks.afterFolder;
    // Whichever way the search was started, it shows that it runs.
    CommandStart start;
    start.activity = Activity::Searching;
    start.status = kSearching;
    start.statusBefore = w.statusBeforePress;
    start.walk = control;
    RunCommand(
        w, std::move(start),
        [control, ticked, root = w.FindFile1.Directory, attributes = w.FindFile1.Attributes,
         options = WalkOptions{w.hooks.walkReaders}] {
            // The rows are marked here, so that the window's thread only appends them.
            return SearchDriveRows(root, ticked, attributes, control.get(), options);
        },
        [control, ticked](WindowState& win, std::vector<PatternMatches>&& rows) {
            for (std::size_t group = 0; group < ticked.size(); ++group) {
                win.FindFile1.Filter = std::string(ticked[group].pattern);
                PatternMatches& found = rows[group];
                win.FindFile1.SetResult(std::move(found.files), std::move(found.identities));
                AddFoundFiles(win);
            }
            rows.clear();
            FinishSearch(win, control->stop.load(std::memory_order_relaxed));
        });
}

std::future<void> ReadPackageListsAhead() {
    try {
        return std::async(std::launch::async, [] { (void)platform::PackageFiles::Load(); });
    } catch (const std::system_error&) {
        return {};   // no thread to spare: the first search reads them beside its walk
    }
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
    if (w.activity() == Activity::Searching) {
        w.StopCommand();
        return;
    }
    SearchTempFiles(w);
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
