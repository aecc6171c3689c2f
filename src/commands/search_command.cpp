#include "commands/search_command.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "search/drive_walk.h"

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
    w.results.PadTo(13);
    w.SetLabel3("поиск окончен");
    w.View().focusResultList();
    w.View().repaintResultList();
    w.SetDeleteIndicator(true, CaptionColor::Black);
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
