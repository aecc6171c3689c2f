#pragma once
// A registry hive in memory: its keys in file order, each with its meta lines and values. Key
// names and value lines keep the text they were read from until they change, so writing a hive
// that was read gives its text back (hive/writing.h). Names compare case-insensitively and keep
// their case (hive/names.h); look-ups go through hash tables (hive/key_index.h), so reading and
// finding are linear.
//
// The hive folder is a text-format library with no file access, tested and fuzzed on its own:
//   names      the comparison and folding of names
//   escapes    the escapes inside a line
//   key_index  the look-up tables
//   hive       the model (this header)
//   fault      why a text or a line could not be read
//   reading    text -> model, tolerant of bad lines
//   writing    model -> text
//   outline    a text read without its model: one key read or replaced in place
// It speaks the registry's vocabulary (base/win_types.h), in the platform's namespace, whose
// registry (platform/registry_posix.cpp) is its user.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/win_types.h"
#include "hive/key_index.h"

namespace kelvane::platform {

inline constexpr std::string_view kHiveHeader = "WINE REGISTRY Version 2";
// Larger hive texts are refused as unreadable rather than read into memory.
inline constexpr std::size_t kMaxHiveSize = 64u * 1024u * 1024u;

struct HiveValue {
    std::string name;      // "" is the key's default value (written "@")
    DWORD type = REG_NONE;
    std::string data;      // the bytes as RegQueryValueExA gives them (strings with their NUL)
    std::string raw;       // the line(s) it was read from, written back as they stand; "" once changed
    // Name, type and data; how the value was written does not count.
    bool operator==(const HiveValue& o) const { return name == o.name && type == o.type && data == o.data; }
};

class HiveKey {
public:
    HiveKey() = default;
    HiveKey(std::string keyPath, std::string keyTime) : path(std::move(keyPath)), time(std::move(keyTime)) {}

    std::string path;                     // names joined by '\', case as written; never empty
    std::string time;                     // the decimal number after the key line's ']', or ""
    std::vector<std::string> metaLines;   // '#' and ';' lines of the key (#time=...), verbatim
    std::vector<HiveValue> values;        // in file order; change them through SetValue or by appending
    std::string rawPath;                  // the name between the brackets as read, when this program
                                          // would spell it otherwise; "" when made here

    const HiveValue* FindValue(std::string_view name) const;
    // Gives the value of that name (keeping the stored name's case) this type and data, or appends
    // one. False when it already had them: then nothing changed.
    bool SetValue(std::string_view name, DWORD type, std::string data);
    // Path, time, meta lines and values.
    bool operator==(const HiveKey& o) const;

private:
    std::size_t IndexOf(std::string_view name) const;   // values.size() when missing
    // Keys with many values find them through this table (made when first needed, then kept up
    // as values are appended); the others by a scan.
    mutable std::vector<HiveIndexSlot> byName_;
    mutable std::size_t valuesIndexed_ = 0;
};

class Hive {
public:
    std::vector<std::string> preamble;    // lines between the header and the first key, verbatim
    std::vector<HiveKey> keys;            // in file order; grow it through CreateKey (or by appending)

    const HiveKey* FindKey(std::string_view path) const;
    HiveKey* FindKey(std::string_view path);
    // True for "" (the root), a listed key, and every parent of a listed key.
    bool KeyExists(std::string_view path) const;
    // The listed key of that path, appended (with the given time) when not listed yet.
    HiveKey& CreateKey(std::string_view path, std::string_view time);
    // The path with each of its leading names that the hive already holds (listed or as a parent)
    // spelled as the hive spells it, so that a new key does not list its parents in another case.
    std::string SpelledAsStored(std::string_view path) const;
    // Preamble and keys.
    bool operator==(const Hive& o) const { return preamble == o.preamble && keys == o.keys; }

private:
    // Notes the keys appended since the last call (all of them again when keys were taken away).
    void IndexKeys() const;
    const std::string& PathOf(std::size_t key) const { return keys[key].path; }

    mutable KeyIndex index_;
};

}  // namespace kelvane::platform
