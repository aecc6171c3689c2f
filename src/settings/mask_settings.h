#pragma once
// The mask settings store: HKEY_LOCAL_MACHINE\Software\Quorvel\Kelvane, one REG_DWORD per mask
// (1 ticked, anything else unticked). It speaks plain values; the window state's side of it
// (ticking the boxes, storing a box's state) is in commands/mask_commands.h.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
struct MaskEntry;

inline constexpr std::string_view SettingsKey = "Software\\Quorvel\\Kelvane";

// Makes the key with eight zero values (screen order) when it cannot be opened with full access.
// Throws ERegistryException ("Failed to set data for '%s'") when a write fails.
void EnsureDefaultSettings();
// Opens the key with falling rights and reads the values in screen order, handing each to apply
// (ticked: the stored value is exactly 1) as soon as it is read. A value missing from the key counts
// as unticked and the reading goes on; the names of the missing values come back, in screen order.
// Nothing when the key cannot be opened. A value that is there but cannot be read (not a DWORD, or
// longer than four bytes) throws ERegistryException and ends the reading there.
std::vector<std::string> ReadMaskSettings(const std::function<void(const MaskEntry&, bool ticked)>& apply);
// Stores one choice: 1 ticked, 0 not. Silent without full access; throws ERegistryException when
// the write itself fails.
void StoreMaskSetting(const MaskEntry& entry, bool ticked);

// The window's choice to delete to the trash: the value "trash" beside the masks (1 on). Absent,
// as in every settings file written before it, or unreadable: off, so the window deletes as it
// always has until the user asks. Stored as the masks are.
inline constexpr std::string_view TrashValueName = "trash";
bool ReadTrashSetting();
void StoreTrashSetting(bool on);
}  // namespace kelvane
