#include "cli/engine.h"

#include <memory>
#include <utility>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/package_files.h"
#include "search/package_marks.h"

namespace kelvane::cli {

std::shared_ptr<const platform::PackageFiles> ReadPackageLists(WalkControl& control) {
    const auto lists = platform::PackageFilesReading::Start();
    return lists ? lists->Wait(control.stop) : platform::PackageFiles::Load(&control.stop);
}

std::shared_ptr<const platform::PackageFiles> SearchRows(const std::string& searchRoot, const std::array<bool, 8>& ticked,
                                                         WalkControl& control, const RowGroup& each) {
    std::vector<std::string> patterns;
    std::vector<int> boxes;
    for (const MaskEntry& entry : MaskTable()) {
        if (!ticked[static_cast<std::size_t>(entry.checkBox - 1)]) continue;
        patterns.emplace_back(entry.pattern);
        boxes.push_back(entry.checkBox);
    }
    if (patterns.empty()) return nullptr;
    // The window's finder as its layout makes it: its attribute filter decides what is listed.
    const std::uint32_t mask = WindowState().FindFile1.Attributes.bits();
    // The package lists are read (or found unchanged) beside the walk, on a thread that is given
    // up on when the search is stopped, as the window does.
    const auto lists = platform::PackageFilesReading::Start();
    std::vector<PatternMatches> walked = WalkDrive(searchRoot, patterns, mask, &control);
    const auto owned = lists ? lists->Wait(control.stop) : platform::PackageFiles::Load(&control.stop);
    // No row may go without the keep mark its package gives it.
    if (!owned->Complete()) return owned;
    for (PatternMatches& found : walked) MarkPackageOwned(found.files, *owned);
    for (std::size_t group = 0; group < walked.size(); ++group)
        each(std::move(walked[group].files), std::move(walked[group].identities), boxes[group]);
    return owned;
}

DeletionCounts DeleteRows(const ResultList& rows, DeletionControl* control, std::vector<DeletionOutcome>& outcomes) {
    return DeleteListedRows(rows, control, &outcomes);
}

}  // namespace kelvane::cli
