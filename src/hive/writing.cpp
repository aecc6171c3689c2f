/*
 * Builds a hive's text in one growing string. SerializeHive puts down the header line and the
 * preamble, then has AppendKey write each key's line, meta lines and values. For a key line or a
 * value that still carries its text as read, that text is copied; otherwise the line is formed
 * from the model. SerializeKey takes the same path for a single key.
 */
#include "hive/writing.h"

#include <cstdint>

#include "hive/escapes.h"

namespace kelvane::platform {

void AppendFormattedValue(std::string& out, const HiveValue& v) {
    const std::size_t lineStart = out.size();
    if (v.name.empty()) {
        out += "@=";
    } else {
        out += '"';
        WriteEscaped(out, v.name, '"');
        out += "\"=";
    }
    // The quoted form drops the closing NUL, so it is used only when there is one. REG_SZ data
    // without it goes out as hex: the two bytes "ab" become hex(1):61,62.
    const bool text = (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !v.data.empty() && v.data.back() == '\0';
    if (text) {
        if (v.type == REG_EXPAND_SZ) out += "str(2):";
        out += '"';
        WriteEscaped(out, std::string_view(v.data).substr(0, v.data.size() - 1), '"');
        out += '"';
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t x = 0;
        // Data are little-endian, so the last byte is taken first: 78 56 34 12 gives
        // dword:12345678.
        for (int b = 3; b >= 0; --b) x = (x << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(b)]);
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(x >> shift) & 0xF];
    } else {
        if (v.type == REG_BINARY) {
            out += "hex:";
        } else {
            out += "hex(";
            // Leading zero digits are skipped, but the last digit stays: type 0 still gives
            // hex(0).
            int shift = 28;
            while (shift > 0 && ((v.type >> shift) & 0xF) == 0) shift -= 4;
            for (; shift >= 0; shift -= 4) out += kHexDigits[(v.type >> shift) & 0xF];
            out += "):";
        }
        // Long data wrap at about 76 columns, continued after a backslash.
        std::size_t count = out.size() - lineStart;
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            AppendHexByte(out, static_cast<unsigned char>(v.data[i]));
            count += 2;
            if (i + 1 < v.data.size()) {
                out += ',';
                // The break comes only after a comma, so the last byte is never followed by a
                // backslash.
                if (++count > 76) {
                    out += "\\\n  ";
                    count = 2;
                }
            }
        }
    }
    out += '\n';
}

namespace {

void AppendValue(std::string& out, const HiveValue& v) {
    // raw holds no final line break; it is added here.
    if (v.raw.empty()) return AppendFormattedValue(out, v);
    out += v.raw;
    out += '\n';
}

void AppendKey(std::string& out, const HiveKey& key) {
    out += '[';
    if (key.rawPath.empty())
        WriteEscaped(out, key.path, ']');
    else
        out += key.rawPath;
    out += ']';
    if (!key.time.empty()) {
        out += ' ';
        out += key.time;
    }
    out += '\n';
    for (const std::string& line : key.metaLines) {
        out += line;
        out += '\n';
    }
    for (const HiveValue& v : key.values) AppendValue(out, v);
}

}  // namespace

std::string SerializeKey(const HiveKey& key) {
    std::string out;
    AppendKey(out, key);
    return out;
}

std::string SerializeHive(const Hive& hive) {
    std::string out(kHiveHeader);
    out += '\n';
    for (const std::string& line : hive.preamble) {
        out += line;
        out += '\n';
    }
    for (const HiveKey& key : hive.keys) {
        out += '\n';
        AppendKey(out, key);
    }
    return out;
}

}  // namespace kelvane::platform
