#pragma once
// The warning shown before a risky file-type mask is ticked with the mouse: a modal message box
// centred on the screen, caption "Warning", warning icon, one "OK" button, the one-line text.
namespace kelvane {
// Returns when the user has closed the box, however it was closed.
void ShowRiskWarning();
}  // namespace kelvane
