#include "commands/mask_commands.h"

#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/registry.h"
#include "settings/mask_settings.h"

namespace kelvane {

std::string LoadMaskSettings(WindowState& w) {
    const std::vector<std::string> missing =
        ReadMaskSettings([&w](const MaskEntry& entry, bool ticked) { w.SetTicked(entry.checkBox, ticked); });
    if (missing.empty()) return {};
    // The machine's settings live in system.reg of the prefix folder.
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "«" : ", «") + name + "»";
    const bool one = missing.size() == 1;
    return "В файле настроек «" + platform::PrefixFolder() + "/system.reg» нет " + (one ? "значения " : "значений ") +
           names + (one ? ": этот тип файлов не отмечен." : ": эти типы файлов не отмечены.");
}

void SaveMaskSetting(const WindowState& w, const MaskEntry& entry) {
    StoreMaskSetting(entry, w.Ticked(entry.checkBox));
}

std::string TakeSettingsProblems() {
    std::string text;
    for (const platform::HiveProblem& problem : platform::TakeHiveProblems()) {
        if (!text.empty()) text += '\n';
        text += problem.message;
    }
    return text;
}

}  // namespace kelvane
