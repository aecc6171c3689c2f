#pragma once
// A registry hive as text ("WINE REGISTRY Version 2") and in memory: parsing and writing only,
// no file access, so that it can be tested and fuzzed on its own. ParseHive(SerializeHive(h))
// gives h back; a file in the written layout comes back byte for byte. Names compare
// case-insensitively (ASCII and UTF-8 letters) and keep their case.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace kelvane::platform {

inline constexpr std::string_view kHiveHeader = "WINE REGISTRY Version 2";
// Larger hive texts are refused as unparseable rather than read into memory.
inline constexpr std::size_t kMaxHiveSize = 64u * 1024u * 1024u;

struct HiveValue {
    std::string name;      // "" is the key's default value (written "@")
    DWORD type = REG_NONE;
    std::string data;      // the bytes as RegQueryValueExA gives them (strings with their NUL)
    bool operator==(const HiveValue&) const = default;
};

struct HiveKey {
    std::string path;                     // names joined by '\', case as written; never empty
    std::string time;                     // the decimal number after the key line's ']', or ""
    std::vector<std::string> metaLines;   // '#' and ';' lines of the key (#time=...), verbatim
    std::vector<HiveValue> values;        // in file order

    const HiveValue* FindValue(std::string_view name) const;
    // Replaces the data of a value of that name (keeping the stored name's case) or appends one.
    void SetValue(std::string_view name, DWORD type, std::string data);
    bool operator==(const HiveKey&) const = default;
};

struct Hive {
    std::vector<std::string> preamble;    // lines between the header and the first key, verbatim
    std::vector<HiveKey> keys;            // in file order; a key's parents need no line of their own

    const HiveKey* FindKey(std::string_view path) const;
    HiveKey* FindKey(std::string_view path);
    // True for "" (the root), a listed key, and every parent of a listed key.
    bool KeyExists(std::string_view path) const;
    // The listed key of that path, appended (with the given time) when not listed yet.
    HiveKey& CreateKey(std::string_view path, std::string_view time);
    bool operator==(const Hive&) const = default;
};

// Case-insensitive name comparison. Bytes that are not valid UTF-8 compare as themselves.
bool NamesEqual(std::string_view a, std::string_view b);
// The case-folded form used by NamesEqual (equal folds <=> equal names).
std::string FoldName(std::string_view name);

// nullopt for text that is not a hive, with a one-line reason in *error (may be null).
// An empty text is an empty hive.
std::optional<Hive> ParseHive(std::string_view text, std::string* error);
std::string SerializeHive(const Hive& hive);

}  // namespace kelvane::platform
