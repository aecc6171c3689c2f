#pragma once
// The warning shown before a risky file-type mask is ticked with the mouse: a modal message box
// centred on the screen, caption "Warning", warning icon, one "OK" button, the text on one line.
#include <string_view>

namespace kelvane {

inline constexpr std::string_view RiskWarningCaption = "Warning";
inline constexpr std::string_view RiskWarningText =
    "ВНИМАНИЕ! Отнеситесь к удалению данного типа файлов с повышенным вниманием. Избегайте удаления "
    "файлов из системного каталога Windows.";

// Returns when the user has closed the box, however it was closed.
void ShowRiskWarning();

}  // namespace kelvane
