/*
 * Holds at most one open key below a chosen root and reads DWORD values from it. OpenWithFallback
 * tries one set of rights after another and replaces the open key only once an attempt has
 * succeeded, so a failed call leaves the old key usable. CloseCurrent resets handle and path
 * together, and the destructor ends with it.
 */
#include "settings/nt_registry.h"

#include "platform/registry.h"

namespace kelvane {

using namespace platform;

ERegistryException ERegistryException::Format(std::string_view messageWithS, std::string_view valueName) {
    std::string text(messageWithS);
    // Only the first %s is replaced; a message without one stays as it is.
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, valueName);
    return ERegistryException(text);
}

TNTRegistry::TNTRegistry() : root_(HKEY_CURRENT_USER) {}

TNTRegistry::~TNTRegistry() { CloseCurrent(); }

void TNTRegistry::SelectRoot(HKEY root) {
    // Choosing the same root again keeps the open key; another root closes it.
    if (root == root_) return;
    root_ = root;
    CloseCurrent();
}

bool TNTRegistry::OpenWithFallback(const std::string& path, bool create) {
    // A leading backslash means from the root and is cut off; without one the path continues from
    // the open key, if there is one.
    const bool relative = path.empty() || path.front() != '\\';
    const std::string given = relative ? path : path.substr(1);
    const bool belowOpenKey = relative && key_ != 0;
    const HKEY base = belowOpenKey ? key_ : root_;
    // Read plus the two write rights, for a user who may change values but not the key itself.
    constexpr REGSAM kReadWrite = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

    HKEY handle = 0;
    bool opened = false;
    if (create && !given.empty()) {
        for (REGSAM rights : {KEY_ALL_ACCESS, kReadWrite}) {
            if (RegCreateKeyExA(base, given, 0, nullptr, REG_OPTION_NON_VOLATILE, rights, nullptr, &handle, nullptr) ==
                ERROR_SUCCESS) {
                opened = true;
                break;
            }
        }
    } else {
        for (REGSAM rights : {KEY_ALL_ACCESS, kReadWrite, KEY_READ}) {
            if (RegOpenKeyExA(base, given, 0, rights, &handle) == ERROR_SUCCESS) {
                opened = true;
                break;
            }
        }
    }
    if (!opened) return false;

    // Built before CloseCurrent clears path_: with "Software" open, "A" gives "Software\A".
    std::string newPath = belowOpenKey ? path_ + "\\" + given : given;
    CloseCurrent();
    key_ = handle;
    path_ = std::move(newPath);
    return true;
}

std::int32_t TNTRegistry::ReadDword(const std::string& name) {
    std::uint8_t buffer[4] = {0, 0, 0, 0};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    // A failed query (missing value, or data longer than four bytes) is reported before the type.
    if (RegQueryValueExA(key_, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS)
        throw ERegistryException::Format(kFailedToGetData, name);
    if (type != REG_DWORD) throw ERegistryException::Format(kInvalidDataType, name);
    // Assembled lowest byte first; a value shorter than four bytes leaves the upper ones zero.
    const std::uint32_t value = static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
                                (static_cast<std::uint32_t>(buffer[2]) << 16) |
                                (static_cast<std::uint32_t>(buffer[3]) << 24);
    return static_cast<std::int32_t>(value);
}

void TNTRegistry::CloseCurrent() {
    if (key_ != 0) RegCloseKey(key_);
    key_ = 0;
    path_.clear();
}

}  // namespace kelvane
