#include "search/search_command.h"

#include <string>

#include "app/window_state.h"
#include "masks/mask_table.h"

namespace kelvane {

void SearchTempFiles(WindowState& w) {
    w.results.Clear();
    w.FindFile1.Directory = w.SearchRoot;
    for (const MaskEntry& entry : MaskTable()) {
        if (!w.Ticked(entry.checkBox)) continue;
        w.FindFile1.Filter = std::string(entry.pattern);
        w.FindFile1.Execute();
        AddFoundFiles(w);
    }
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
