#pragma once
// The window state's side of the mask settings: the boxes take the stored choices when the window
// is first shown, and every change of a box stores that one choice.
#include <string>

namespace kelvane {
class WindowState;
struct MaskEntry;
namespace platform {
struct HiveProblem;
}

// Reads the stored values into the boxes in screen order; ticking a box runs its click handler,
// which stores it again. A value missing from the key leaves its box unticked and the reading goes
// on; the result then says, for the error box, which file lacks which values (empty when none
// does). An ERegistryException leaves the boxes read so far as they are.
std::string LoadMaskSettings(WindowState& w);
// Stores the entry's box state: 1 ticked, 0 not. Silent without full access.
void SaveMaskSetting(const WindowState& w, const MaskEntry& entry);
// The settings files that could not be read (or only in part) since the last call, as one text
// for the error box, one problem a line (SettingsProblemText). Empty when there is nothing new to
// say.
std::string TakeSettingsProblems();
// A settings file that could not be read, as the user reads of it: which file, which line and
// why, and what will not be stored there (or, for the user's own file, what the Documents button
// will not do) until the file is mended.
std::string SettingsProblemText(const platform::HiveProblem& problem);
}  // namespace kelvane
