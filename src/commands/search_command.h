#pragma once
// The search command: one run of FindFile1 per ticked mask in table order over SearchRoot, the
// paths appended to the result list, the list padded to 13 rows, "поиск окончен", focus and
// repaint of the list, the delete button enabled with a black caption.
namespace kelvane {
class WindowState;
void SearchTempFiles(WindowState& w);
void AddFoundFiles(WindowState& w);
// The reset command: Label1 := "0", then the list is cleared.
void ResetResults(WindowState& w);
// A press on the result list at row (or -1 for no row): toggles that row's keep mark.
void PressResultRow(WindowState& w, int row);
}  // namespace kelvane
