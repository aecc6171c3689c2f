/*
 * Builds hive texts from small pieces and reads one settings value back through the program's own
 * parser. The dword lines go into a key builder as its value lines, and the result can be written
 * to a hive file or passed to StoredDword.
 */
#include "support/hives.h"

#include <QFile>
#include <cstdio>
#include <cstring>

#include "hive/reading.h"
#include "base/win_types.h"
#include "settings/mask_settings.h"

namespace kelvane::test {

namespace {

// Doubles backslashes and nothing else, so a path with a quote or bracket goes through as it is:
// Software\Wine becomes Software\\Wine.
std::string Escaped(std::string_view keyPath) {
    std::string out;
    for (const char c : keyPath) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// The value lines are appended unchanged and need their own newlines, which DwordLine supplies.
std::string HiveWithKey(std::string_view keyPath, std::string_view valueLines) {
    return "WINE REGISTRY Version 2\n\n[" + Escaped(keyPath) + "] 1\n" + std::string(valueLines);
}

std::string SettingsHive(std::string_view valueLines) { return HiveWithKey(SettingsKey, valueLines); }

std::string WineSettingsHive(std::string_view valueLines) {
    return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n[" + Escaped(SettingsKey) + "] 1734234234\n" +
           std::string(valueLines);
}

std::string ShellFoldersHive(std::string_view valueLines) {
    return HiveWithKey("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", valueLines);
}

std::string DwordLine(std::string_view name, std::uint32_t value) {
    char digits[16];
    // Eight hex digits padded with zeros, so 42 gives 0000002a; with the ending null they take 9
    // of the 16 bytes.
    std::snprintf(digits, sizeof digits, "%08x", value);
    return "\"" + std::string(name) + "\"=dword:" + digits + "\n";
}

const std::array<std::string_view, 8>& MaskValueNames() {
    // Written out, not taken from the mask table, so that tests of the order check the table.
    static const std::array<std::string_view, 8> names = {"bak", "tmp", "old", "~~*", "_mp", "chk", "??~", "---"};
    return names;
}

std::string MaskDwordLines(std::uint32_t value) {
    std::string lines;
    for (std::string_view name : MaskValueNames()) lines += DwordLine(name, value);
    return lines;
}

std::string MaskDwordLines(std::initializer_list<std::string_view> ticked) {
    std::string lines;
    for (std::string_view name : MaskValueNames()) {
        bool on = false;
        // A ticked name that is not among the eight matches nothing and is silently ignored, so a
        // misspelt one leaves its box at 0.
        for (std::string_view t : ticked) on = on || t == name;
        lines += DwordLine(name, on ? 1 : 0);
    }
    return lines;
}

// Lowest byte first, whatever the machine's own order: 42 gives 2a 00 00 00.
std::string DwordBytes(std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
}

std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

qint64 StoredDword(const std::string& hiveText, std::string_view name) {
    const auto hive = platform::ParseHive(hiveText, nullptr);
    if (!hive) return kNoHive;
    const platform::HiveKey* key = hive->FindKey(SettingsKey);
    const platform::HiveValue* v = key ? key->FindValue(name) : nullptr;
    if (!v || v->type != platform::REG_DWORD || v->data.size() != 4) return kNoDword;
    // Read as signed before widening, so a stored ffffffff comes back as -1, not 4294967295.
    std::int32_t x = 0;
    std::memcpy(&x, v->data.data(), 4);
    return x;
}

}  // namespace kelvane::test
