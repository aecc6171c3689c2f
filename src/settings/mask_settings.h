#pragma once
// The mask settings store: HKEY_LOCAL_MACHINE\Software\Quorvel\Kelvane, one REG_DWORD per mask
// (1 ticked, anything else unticked), written on every change of a box.
#include <string_view>

namespace kelvane {
class WindowState;
struct MaskEntry;

inline constexpr std::string_view SettingsKey = "Software\\Quorvel\\Kelvane";

// Makes the key with eight zero values (screen order) when it cannot be opened with full access.
void EnsureDefaultSettings();
// Reads the stored values into the boxes in screen order (ticking a box stores it again).
void LoadMaskSettings(WindowState& w);
// Stores the entry's box state: 1 ticked, 0 not. Silent without full access.
void SaveMaskSetting(const WindowState& w, const MaskEntry& entry);
}  // namespace kelvane
