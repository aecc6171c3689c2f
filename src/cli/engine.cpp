#include "cli/engine.h"

#include <memory>
#include <utility>

#include "commands/search_command.h"
#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/package_files.h"

namespace kelvane::cli {

std::shared_ptr<const platform::PackageFiles> ReadPackageLists(WalkControl& control) {
    // Read as the search reads them, for the names the eight masks match (a plan's every row is
    // such a name, or the plan is refused): so the set knows the package's files by what they are
    // too, and the one kept between runs serves.
    const platform::PackageFiles::NameFilter names = TableMaskNames();
    const auto lists = platform::PackageFilesReading::Start(platform::PackageFiles::AdminDir(), names);
    return lists ? lists->Wait(control.stop) : platform::PackageFiles::Load(&control.stop, names);
}

std::shared_ptr<const platform::PackageFiles> SearchRows(const std::string& searchRoot, const std::array<bool, 8>& ticked,
                                                         WalkControl& control, const RowGroup& each) {
    std::vector<MaskEntry> masks;
    for (const MaskEntry& entry : MaskTable())
        if (ticked[static_cast<std::size_t>(entry.checkBox - 1)]) masks.push_back(entry);
    if (masks.empty()) return nullptr;
    // The window's own search, with its finder's attribute filter: one walk, the package lists read
    // beside it and given up on when stopped, no row when they could not be read whole.
    DriveRows found = SearchDriveRows(searchRoot, masks, kWindowFinderAttributes, &control);
    for (std::size_t group = 0; group < found.groups.size(); ++group)
        each(std::move(found.groups[group].files), std::move(found.groups[group].identities), masks[group].checkBox);
    return found.packageFiles;
}

DeletionCounts DeleteRows(const ResultList& rows, DeletionControl* control, std::vector<DeletionOutcome>& outcomes) {
    return DeleteListedRows(rows, control, &outcomes);
}

}  // namespace kelvane::cli
