#pragma once
// Registry work-alikes over two text hives in the prefix folder (HKEY_LOCAL_MACHINE -> system.reg,
// HKEY_CURRENT_USER -> user.reg, "WINE REGISTRY Version 2" text; names case-insensitive, literal).
// Machine rights come from the file system at open; the user's own hive grants every right at open
// and a write that cannot be stored fails at the write. A write that changes nothing leaves the
// file untouched; any other is locked, re-read, applied and renamed into place (in the target's
// folder when the hive is a link). Every call reads the file; only the parse of the same bytes is
// reused. A hive that is no hive at all fails every call (ERROR_BADDB); a damaged one is read
// without its bad lines and never written (writes fail with ERROR_BADDB). Both are reported once
// on standard error and through TakeHiveProblems. Nothing throws; results are win_types.h codes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/win_types.h"
#include "hive/fault.h"

namespace kelvane::platform {

// Opens an existing key. ERROR_FILE_NOT_FOUND when the key does not exist; ERROR_ACCESS_DENIED
// when the rights are not granted (for HKEY_CURRENT_USER: only when user.reg cannot be read).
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

// Writes a value. Needs KEY_SET_VALUE; a handle opened for reading gets ERROR_ACCESS_DENIED, as
// does a write that the file system refuses. When the value already has this type and data, the
// hive file is not touched.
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

// A hive that could not be read, or only in part: the facts; the commands word them for the user
// (commands/mask_commands.h).
struct HiveProblem {
    // What is wrong: the text (`fault` says what), or the file itself.
    enum class Cause : std::uint8_t { Text, Folder, NotRegularFile, ReadError };

    std::string file;          // the hive's path in the prefix folder
    bool userHive = false;     // user.reg (HKEY_CURRENT_USER); else system.reg (HKEY_LOCAL_MACHINE)
    std::size_t line = 0;      // the first line to blame (1-based); 0 when the whole file is
    bool partlyRead = false;   // its other lines were read
    std::size_t badLines = 0;  // the lines that could not be read, when partly read
    Cause cause = Cause::Text;
    HiveFault fault = HiveFault::NotAHive;   // the first fault, for Cause::Text
    std::string reason;        // in English, as on standard error ("line 3: bad dword")
};

// Reads both hives now and gives each problem found since the process started once: a second
// call gives only problems that are new by then. The window says them at start.
std::vector<HiveProblem> TakeHiveProblems();

// The Windows form of the desktop's folder of recent-document links, $XDG_DATA_HOME/RecentDocuments
// with the data home canonical and RecentDocuments as named (a link there is not resolved, so file
// operations refuse it), which HKEY_CURRENT_USER answers for
// Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders, value "Recent", unless
// user.reg holds a value of its own.
std::string RecentDocumentsFolder();

namespace testing {
// Called after a new hive was written and synced, just before it is renamed into place.
// Tests set it to simulate a crash at that point. nullptr removes it.
void SetBeforeRenameHook(std::function<void()> hook);
}  // namespace testing

}  // namespace kelvane::platform
