/*
 * Turns arbitrary bytes into text fit for a JSON document. Utf8Shown and JsonString walk the input
 * a character at a time through Utf8CharacterAt and put U+FFFD for what is not UTF-8, so their
 * output is valid UTF-8 but the replaced bytes cannot be recovered from it; Base64 keeps every
 * byte exactly.
 */
#include "base/json_text.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace kelvane {

std::string Utf8Shown(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = Utf8CharacterAt(bytes, i, cp);
        if (cp >= kNotUtf8) {
            out += "\xEF\xBF\xBD";   // U+FFFD
            // Steps over one byte, not the whole broken sequence: E2 82 41 gives two U+FFFD and
            // then "A".
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::string JsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = Utf8CharacterAt(bytes, i, cp);
        if (cp >= kNotUtf8) {
            out += "\xEF\xBF\xBD";   // U+FFFD
            ++i;
            continue;
        }
        const char c = bytes[i];
        if (n == 1) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += esc;
                } else {
                    out += c;
                }
            }
        } else if (n == 2 && static_cast<unsigned char>(c) == 0xC2 &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            // A C1 control, which a terminal showing the document would act on.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])));
            out += esc;
        } else {
            out.append(bytes.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each group of three bytes, a started one included: 4 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each byte goes through unsigned char first, since a negative char would spread its sign
        // over the higher bits.
        const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(v >> shift) & 0x3F];
    }
    // One or two bytes are left, padded with zero bits: "M" gives "TQ==" and "Ma" gives "TWE=",
    // where the full group "Man" gives "TWFu".
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += kDigits[(v >> 18) & 0x3F];
        out += kDigits[(v >> 12) & 0x3F];
        out += rest == 2 ? kDigits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace kelvane
