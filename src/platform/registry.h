#pragma once
// Registry work-alikes over two text hives in the prefix folder:
//   HKEY_LOCAL_MACHINE -> <prefix>/system.reg      HKEY_CURRENT_USER -> <prefix>/user.reg
// in the "WINE REGISTRY Version 2" text format. Key and value names compare case-insensitively
// and keep their case; names such as "~~*" are literal. Rights are decided at open from the file
// system (readable hive: KEY_READ; writable hive and folder: write rights; root: all). Every
// write locks the hive, re-reads it, applies the change, writes a new file beside it, syncs and
// renames it into place; nothing is cached between calls. A hive that cannot be parsed is never
// written: opening any key of it fails (ERROR_BADDB) and a warning goes to standard error.
// All functions return ERROR_SUCCESS (0) or an error code from win_types.h and never throw.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace kelvane::platform {

// Opens an existing key. rights is checked against the hive's file permissions.
// ERROR_FILE_NOT_FOUND when the key does not exist; ERROR_ACCESS_DENIED when the rights are
// not granted.
LONG RegOpenKeyExA(HKEY root, std::string_view subKey, DWORD options, REGSAM rights, HKEY* result);

// Opens a key, making it and any missing parent keys first (which needs write rights).
// disposition (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyExA(HKEY root, std::string_view subKey, DWORD reserved, const char* keyClass,
                     DWORD options, REGSAM rights, const void* securityAttributes, HKEY* result,
                     DWORD* disposition);

// Reads a value. type (may be null) receives the stored type. With data null, size receives the
// data's size. When *size is smaller than the data: ERROR_MORE_DATA, *size = needed size, data
// untouched. REG_SZ and REG_EXPAND_SZ data include their terminating NUL. ERROR_FILE_NOT_FOUND
// for a missing value. Needs KEY_QUERY_VALUE.
LONG RegQueryValueExA(HKEY key, std::string_view valueName, DWORD* reserved, DWORD* type,
                      std::uint8_t* data, DWORD* size);

// Writes a value. Needs KEY_SET_VALUE; a handle opened for reading gets ERROR_ACCESS_DENIED.
LONG RegSetValueExA(HKEY key, std::string_view valueName, DWORD reserved, DWORD type,
                    const std::uint8_t* data, DWORD size);

// Releases a handle. Closing a predefined root or an unknown handle is harmless.
LONG RegCloseKey(HKEY key);

// Closes a key handle when the scope ends, however it is left.
class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : key_(key) {}
    ~KeyCloser() { RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY key_;
};

// The Windows form of the desktop's folder of recent-document links
// ($XDG_DATA_HOME/RecentDocuments, canonical), which HKEY_CURRENT_USER answers for
// Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders, value "Recent", unless
// user.reg holds a value of its own.
std::string RecentDocumentsFolder();

namespace testing {
// Called after a new hive was written and synced, just before it is renamed into place.
// Tests set it to simulate a crash at that point. nullptr removes it.
void SetBeforeRenameHook(std::function<void()> hook);
}  // namespace testing

}  // namespace kelvane::platform
