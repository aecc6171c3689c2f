#pragma once
// Registry hive texts written by hand for the tests (the text format of hive/hive.h), and a
// reader of what a hive file stores. Key paths are given as the registry names them, one '\'
// between names; the builders write them escaped, as a hive file spells them.
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane::test {

// The header line, a blank line and one key ("[path] 1") followed by the value lines as given.
std::string HiveWithKey(std::string_view keyPath, std::string_view valueLines);
// HiveWithKey for the settings key.
std::string SettingsHive(std::string_view valueLines);
// The settings key as the other writer of the format leaves system.reg: a comment naming the
// root after the header and a real time stamp on the key.
std::string WineSettingsHive(std::string_view valueLines);
// HiveWithKey for the user's Shell Folders key (where the Recent folder is named).
std::string ShellFoldersHive(std::string_view valueLines);

// One value line: "name"=dword:0000002a and a newline.
std::string DwordLine(std::string_view name, std::uint32_t value);
// The eight mask value names in screen order, the order in which the settings store writes them.
const std::array<std::string_view, 8>& MaskValueNames();
// The eight mask values as dword lines in screen order: every one `value`, or 1 for the names
// given and 0 for the others.
std::string MaskDwordLines(std::uint32_t value);
std::string MaskDwordLines(std::initializer_list<std::string_view> ticked);

// The four bytes of a REG_DWORD, as a value's data holds them.
std::string DwordBytes(std::uint32_t value);

// A file's whole content, "" when it cannot be read.
std::string ReadFile(const std::string& path);

// The settings value `name` as the hive text stores it: its dword, or kNoHive when the text does
// not parse, or kNoDword when the key or the value is missing or the value is no 4-byte dword.
inline constexpr qint64 kNoHive = -1000;
inline constexpr qint64 kNoDword = -999;
qint64 StoredDword(const std::string& hiveText, std::string_view name);

}  // namespace kelvane::test
