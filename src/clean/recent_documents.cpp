#include "clean/recent_documents.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/recent_activity.h"
#include "platform/recent_files.h"
#include "platform/registry.h"
#include "settings/nt_registry.h"

namespace kelvane {

using namespace platform;

namespace {

constexpr std::string_view kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::string_view kRecent = "Recent";

// The folder named by the "Recent" value, up to its first NUL; "" when the key cannot be opened
// with full access or the value is missing. Throws for a value that is not a string.
std::string RecentFolder() {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return {};
    const KeyCloser closer(key);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, kRecent, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) throw ERegistryException::Format(kInvalidDataType, kRecent);
    std::vector<std::uint8_t> buffer(size, 0);
    DWORD got = size;
    // The value may have changed between the two queries; a changed value counts as missing.
    if (RegQueryValueExA(key, kRecent, nullptr, &type, buffer.data(), &got) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) throw ERegistryException::Format(kInvalidDataType, kRecent);
    std::string folder(reinterpret_cast<const char*>(buffer.data()), got);
    if (const std::size_t nul = folder.find('\0'); nul != std::string::npos) folder.resize(nul);
    return folder;
}

}  // namespace

void ClearRecentDocuments() {
    const std::string folder = RecentFolder();
    if (folder.empty()) return;

    // Documents that a program holds open stay, as they would on Windows, and so do those whose
    // use cannot be told.
    FileEnumeration entries;
    FindData found;
    for (DWORD rc = entries.First(folder + "\\*.*", FILE_ATTRIBUTE_ARCHIVE, found); rc == ERROR_SUCCESS;
         rc = entries.Next(found)) {
        DeleteFile(folder + "\\" + found.name, nullptr, InUseCheck::Lease);
    }
    entries.Close();

    EmptyRecentFilesList();
    ForgetRecentActivity();
}

}  // namespace kelvane
