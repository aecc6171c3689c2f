#include "commands/search_command.h"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "search/drive_walk.h"
#include "search/package_marks.h"

namespace kelvane {

namespace {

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

}  // namespace

void SearchTempFiles(WindowState& w) {
    if (w.Busy()) return;
    w.ClearResults();
    w.FindFile1.Directory = w.SearchRoot;
    // One read of each folder serves every ticked mask; the finder then holds, mask by mask, the
    // very paths its own run would have found, so the rows are those of one run per mask.
    std::vector<std::string> patterns;
    for (const MaskEntry& entry : MaskTable())
        if (w.Ticked(entry.checkBox)) patterns.emplace_back(entry.pattern);
    const bool onePass = !patterns.empty() && WalkServes(w.FindFile1, patterns);
    if (!onePass) {
        // A finder with its own event handlers runs here, mask by mask, as it always has.
        for (const MaskEntry& entry : MaskTable()) {
            if (!w.Ticked(entry.checkBox)) continue;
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
    struct Outcome {
        std::vector<PatternMatches> walked;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    w.walkControl = control;
    w.SetActivity(Activity::Searching);
    // Whichever way the search was started, it shows that it runs.
    w.SetLabel3(std::string(kSearching));
    w.View().announce(std::string(kSearching.substr(kSearching.find_first_not_of(' '))));
    w.worker.Run(
        [control, outcome, directory = w.FindFile1.Directory, patterns, mask = w.FindFile1.Attributes.bits(),
         options = WalkOptions{w.hooks.walkReaders}] {
            try {
                // The package lists are read (or found unchanged) beside the walk.
                auto owned = std::async(std::launch::async, [] { return platform::PackageFiles::Load(); });
                outcome->walked = WalkDrive(directory, patterns, mask, control.get(), options);
                // Files and folders of installed packages start with the keep mark; marked here, so
                // that the window's thread only appends the rows.
                const auto files = owned.get();
                for (PatternMatches& found : outcome->walked) MarkPackageOwned(found.files, *files);
            } catch (...) {
                outcome->failure = std::current_exception();
            }
        },
        [&w, control, outcome] {
            w.walkControl.reset();
            w.SetActivity(Activity::Idle);
            if (outcome->failure) std::rethrow_exception(outcome->failure);
            std::size_t group = 0;
            for (const MaskEntry& entry : MaskTable()) {
                if (!w.Ticked(entry.checkBox)) continue;
                w.FindFile1.Filter = std::string(entry.pattern);
                PatternMatches& found = outcome->walked[group++];
                w.FindFile1.SetResult(std::move(found.files), std::move(found.identities));
                AddFoundFiles(w);
            }
            outcome->walked.clear();
            FinishSearch(w, control->stop.load(std::memory_order_relaxed));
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
