/*
 * Keeps the tick of each mask and the trash choice as DWORD values under one registry key. The
 * store functions get the key from CreateSettingsKey with full access and give up silently without
 * it, while a failed write of a value throws. The masks are read through TNTRegistry, which
 * settles for lesser rights, and the trash choice through a plain read that answers false on
 * failure.
 */
#include "settings/mask_settings.h"

#include <cstdint>
#include <string>

#include "masks/mask_table.h"
#include "platform/registry.h"
#include "settings/nt_registry.h"

namespace kelvane {

using namespace platform;

namespace {

void WriteDword(HKEY key, std::string_view name, std::uint32_t value) {
    // Lowest byte first, whatever the machine's own order: 1 is stored as 1, 0, 0, 0.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    if (RegSetValueExA(key, name, 0, REG_DWORD, bytes, sizeof bytes) != ERROR_SUCCESS)
        throw ERegistryException::Format(kFailedToSetData, name);
}

bool CreateSettingsKey(HKEY& key) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, SettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) == ERROR_SUCCESS;
}

}  // namespace

void EnsureDefaultSettings() {
    HKEY key = 0;
    // A key that opens is left as it is, even if values are missing from it; ReadMaskSettings
    // copes with those.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return;
    }
    if (!CreateSettingsKey(key)) return;
    const KeyCloser closer(key);
    for (const MaskEntry* entry : MaskScreenOrder()) WriteDword(key, entry->valueName, 0);
}

std::vector<std::string> ReadMaskSettings(const std::function<void(const MaskEntry&, bool ticked)>& apply) {
    std::vector<std::string> missing;
    TNTRegistry registry;   // its destructor closes the key when a read throws
    registry.SelectRoot(HKEY_LOCAL_MACHINE);
    if (!registry.OpenWithFallback(std::string(SettingsKey), false)) return missing;
    for (const MaskEntry* entry : MaskScreenOrder()) {
        const std::string name(entry->valueName);
        // A hive edited by hand may lack a value: that box stays unticked, and the others are
        // still read. Only a value that is absent is passed over; one of the wrong kind is an error.
        DWORD size = 0;
        // With no buffer given, the query only tells whether the value exists; its type and length
        // are left to ReadDword.
        if (RegQueryValueExA(registry.OpenKey(), name, nullptr, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND) {
            missing.push_back(name);
            apply(*entry, false);
            continue;
        }
        apply(*entry, registry.ReadDword(name) == 1);
    }
    registry.CloseCurrent();
    return missing;
}

void StoreMaskSetting(const MaskEntry& entry, bool ticked) {
    HKEY key = 0;
    if (!CreateSettingsKey(key)) return;
    const KeyCloser closer(key);
    WriteDword(key, entry.valueName, ticked ? 1u : 0u);
}

bool ReadTrashSetting() {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const KeyCloser closer(key);
    DWORD type = REG_NONE;
    std::uint8_t bytes[4] = {};
    DWORD size = sizeof bytes;
    if (RegQueryValueExA(key, TrashValueName, nullptr, &type, bytes, &size) != ERROR_SUCCESS || type != REG_DWORD ||
        size != 4)
        return false;
    // The four bytes must spell exactly 1, lowest first, so 257 (1, 1, 0, 0) counts as off.
    return bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

void StoreTrashSetting(bool on) {
    HKEY key = 0;
    if (!CreateSettingsKey(key)) return;
    const KeyCloser closer(key);
    WriteDword(key, TrashValueName, on ? 1u : 0u);
}

}  // namespace kelvane
