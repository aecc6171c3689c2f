#pragma once
// TNTRegistry: a small registry reader that opens a key with falling access rights
// (all access, then read+set value+create subkey, then read), and ERegistryException, the one
// exception type of the program.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/win_types.h"

namespace kelvane {

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const std::string& message) : std::runtime_error(message) {}
    // The message with the value name in place of %s.
    static ERegistryException Format(std::string_view messageWithS, std::string_view valueName);
};

inline constexpr std::string_view kFailedToGetData = "Failed to get data for '%s'";
inline constexpr std::string_view kInvalidDataType = "Invalid data type for '%s'";
inline constexpr std::string_view kFailedToSetData = "Failed to set data for '%s'";

class TNTRegistry {
public:
    TNTRegistry();                    // root HKEY_CURRENT_USER, no key open
    ~TNTRegistry();                   // closes the open key
    TNTRegistry(const TNTRegistry&) = delete;
    TNTRegistry& operator=(const TNTRegistry&) = delete;

    void SelectRoot(platform::HKEY root);
    bool OpenWithFallback(const std::string& path, bool create);
    std::int32_t ReadDword(const std::string& name);   // throws ERegistryException
    void CloseCurrent();

    platform::HKEY Root() const { return root_; }
    platform::HKEY OpenKey() const { return key_; }   // 0 when none
    const std::string& OpenKeyPath() const { return path_; }

private:
    platform::HKEY root_;
    platform::HKEY key_ = 0;
    std::string path_;
};

}  // namespace kelvane
