#pragma once
// The deletion command: deletes the file of every listed row without the keep mark, then shows
// the five-row report and disables the delete button with a red caption.
namespace kelvane {
class WindowState;
void DeleteListedFiles(WindowState& w);
}  // namespace kelvane
