#include "commands/mask_commands.h"

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/registry.h"
#include "settings/mask_settings.h"

namespace kelvane {

void LoadMaskSettings(WindowState& w) {
    ReadMaskSettings([&w](const MaskEntry& entry, bool ticked) { w.SetTicked(entry.checkBox, ticked); });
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
