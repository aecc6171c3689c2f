#include "commands/search_command.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "search/drive_walk.h"
#include "search/package_marks.h"

namespace kelvane {

void SearchTempFiles(WindowState& w) {
    w.results.Clear();
    w.FindFile1.Directory = w.SearchRoot;
    // One read of each folder serves every ticked mask; the finder then holds, mask by mask, the
    // very paths its own run would have found, so the rows are those of one run per mask.
    std::vector<std::string> patterns;
    for (const MaskEntry& entry : MaskTable())
        if (w.Ticked(entry.checkBox)) patterns.emplace_back(entry.pattern);
    const bool onePass = !patterns.empty() && WalkServes(w.FindFile1, patterns);
    std::vector<PatternMatches> walked;
    if (onePass) {
        AttrMask = static_cast<std::int32_t>(w.FindFile1.Attributes.bits());
        walked = WalkDrive(w.FindFile1.Directory, patterns, w.FindFile1.Attributes.bits());
    }
    std::size_t group = 0;
    for (const MaskEntry& entry : MaskTable()) {
        if (!w.Ticked(entry.checkBox)) continue;
        w.FindFile1.Filter = std::string(entry.pattern);
        if (onePass)
            w.FindFile1.SetResult(std::move(walked[group].files), std::move(walked[group].identities));
        else
            w.FindFile1.Execute();
        ++group;
        AddFoundFiles(w);
    }

    // Files and folders of installed packages start with the keep mark.
    MarkPackageOwned(w.results, 0, w.results.RowCount(), *platform::PackageFiles::Load());

    w.results.PadTo(13);
    w.SetLabel3("поиск окончен");
    w.View().focusResultList();
    w.View().repaintResultList();
    w.SetDeleteIndicator(true, CaptionColor::Black);
}

void AddFoundFiles(WindowState& w) {
    const std::vector<std::string>& files = w.FindFile1.Files();
    if (files.empty()) return;
    const std::vector<platform::EntryIdentity>& ids = w.FindFile1.FileIdentities();
    for (std::size_t i = 0; i < files.size(); ++i) {
        w.results.AppendPath(files[i], i < ids.size() ? ids[i] : platform::EntryIdentity{});
        // The window does not repaint while the command runs, so the label is written here and
        // its view told once below, with the same final value.
        w.Label1 = std::to_string(w.results.RowCount() - 1);
    }
    w.SetLabel1(w.Label1);
}

void ResetResults(WindowState& w) {
    w.SetLabel1("0");
    w.results.Clear();
}

void PressResultRow(WindowState& w, int row) {
    if (w.results.RowCount() <= 1) return;
    if (row < 0 || row >= w.results.RowCount()) return;
    w.results.ToggleKeepMark(row);
}

}  // namespace kelvane
