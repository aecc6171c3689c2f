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

using Cleared = RecentDocumentsCleared;

// Any entry at all passes the enumeration's attribute rule with this mask.
constexpr DWORD kEveryEntry = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

// The folder above the last name of a Windows path, and that name (trailing separators dropped);
// false when there is no folder above it.
bool SplitLast(std::string path, std::string& parent, std::string& name) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    const std::size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return false;
    parent = path.substr(0, sep);
    name = path.substr(sep + 1);
    return !parent.empty() && !name.empty();
}

// Why the folder could not be reached: an absent folder has nothing to clear, while a link in its
// place (never followed) leaves something uncleared. The nearest folder above it that can be read
// tells which, by the entry that leads down to it.
Cleared::Folder WhyNotReached(const std::string& folder) {
    std::string below = folder, parent, name;
    bool own = true;   // name is the folder's own, not one of a folder above it
    for (; SplitLast(below, parent, name); below = parent, own = false) {
        FileEnumeration entries;
        FindData found;
        DWORD rc = entries.First(parent + "\\*", kEveryEntry, found);
        if (rc == ERROR_PATH_NOT_FOUND) continue;
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Cleared::Folder::Unreadable;
        for (; rc == ERROR_SUCCESS; rc = entries.Next(found)) {
            if (found.name != name) continue;
            if (found.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Cleared::Folder::Link;
            if (!(found.attributes & FILE_ATTRIBUTE_DIRECTORY))
                return own ? Cleared::Folder::NotAFolder : Cleared::Folder::Absent;
            // A folder that is there and still could not be reached (another file system mounted
            // on it, or a change meanwhile).
            return Cleared::Folder::Unreadable;
        }
        return Cleared::Folder::Absent;
    }
    return Cleared::Folder::Absent;
}

void ClearFolder(Cleared& done) {
    // Documents that a program holds open stay, as they would on Windows, and so do those whose
    // use cannot be told. The read-only bit is read to tell the documents left for it apart.
    FileEnumeration entries;
    FindData found;
    DWORD rc = entries.First(done.folder + "\\*.*", FILE_ATTRIBUTE_ARCHIVE, found, true);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        done.folderState = Cleared::Folder::Listed;
    } else {
        done.folderState = rc == ERROR_PATH_NOT_FOUND ? WhyNotReached(done.folder) : Cleared::Folder::Unreadable;
    }
    for (; rc == ERROR_SUCCESS; rc = entries.Next(found)) {
        const DWORD deleted = DeleteFile(done.folder + "\\" + found.name, nullptr, InUseCheck::Lease);
        if (deleted == ERROR_SUCCESS) {
            ++done.removed;
        } else if (deleted == ERROR_FILE_NOT_FOUND) {
            // Removed by someone else since the folder was read: neither removed here nor left.
        } else if (deleted == ERROR_SHARING_VIOLATION || deleted == ERROR_CANT_ACCESS_FILE) {
            ++done.inUse;
        } else if (deleted == ERROR_ACCESS_DENIED && (found.attributes & FILE_ATTRIBUTE_READONLY)) {
            ++done.readOnly;
        } else {
            ++done.notRemoved;
        }
    }
    entries.Close();
}

Cleared::List ListOutcome(DWORD rc) {
    switch (rc) {
    case ERROR_SUCCESS: return Cleared::List::Emptied;
    case ERROR_FILE_NOT_FOUND: return Cleared::List::Absent;
    case ERROR_PATH_NOT_FOUND: return Cleared::List::Link;
    case ERROR_DIRECTORY: return Cleared::List::NotAFile;
    default: return Cleared::List::NotWritten;
    }
}

Cleared::Activity ActivityOutcome(DWORD rc) {
    switch (rc) {
    case ERROR_SUCCESS: return Cleared::Activity::Forgot;
    case ERROR_PIPE_NOT_CONNECTED: return Cleared::Activity::NoBus;
    case ERROR_SERVICE_DOES_NOT_EXIST: return Cleared::Activity::NotRunning;
    case ERROR_TIMEOUT: return Cleared::Activity::NoAnswer;
    default: return Cleared::Activity::Refused;
    }
}

}  // namespace

bool RecentDocumentsCleared::AllGone() const {
    const bool folderEmpty = folderState == Folder::Absent || (folderState == Folder::Listed && Stayed() == 0);
    const bool listEmpty = list == List::Emptied || list == List::Absent;
    const bool activityDone =
        activity == Activity::Forgot || activity == Activity::NoBus || activity == Activity::NotRunning;
    return folderEmpty && listEmpty && activityDone;
}

RecentDocumentsCleared ClearRecentDocuments() {
    RecentDocumentsCleared done;
    done.folder = RecentFolder();
    if (done.folder.empty()) return done;
    ClearFolder(done);
    const DWORD listed = EmptyRecentFilesList();
    done.list = ListOutcome(listed);
    if (done.list == Cleared::List::NotWritten) done.listError = listed;
    done.activity = ActivityOutcome(ForgetRecentActivity());
    return done;
}

}  // namespace kelvane
