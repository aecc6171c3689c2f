#pragma once
// UTF-8, read one character at a time, the one way the program reads it: names are bytes, and a
// byte that starts no valid sequence (a stray continuation byte, an overlong form, a surrogate,
// anything beyond U+10FFFF, a sequence cut short) is a character of its own, with a value beyond
// every code point (kNotUtf8 + the byte), so that it equals only the same byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane {

inline constexpr char32_t kNotUtf8 = 0x110000;

// The character at s[i] (i < s.size()): its code point, or kNotUtf8 + the byte, in cp; returns its
// length in bytes, at least 1.
inline std::size_t Utf8CharacterAt(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1Fu;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0Fu;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07u;
        min = 0x10000;
    } else {
        cp = kNotUtf8 + b0;
        return 1;
    }
    if (i + len > s.size()) {
        cp = kNotUtf8 + b0;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            cp = kNotUtf8 + b0;
            return 1;
        }
        value = (value << 6) | (b & 0x3Fu);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        cp = kNotUtf8 + b0;
        return 1;
    }
    cp = value;
    return len;
}

// True when every byte belongs to a valid sequence.
inline bool IsValidUtf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        i += Utf8CharacterAt(s, i, cp);
        if (cp >= kNotUtf8) return false;
    }
    return true;
}

// The longest start of s, at most `bytes` long, that does not cut a character in two.
inline std::size_t Utf8PrefixLength(std::string_view s, std::size_t bytes) {
    if (bytes >= s.size()) return s.size();
    std::size_t at = 0;
    char32_t cp = 0;
    while (at < s.size()) {
        const std::size_t n = Utf8CharacterAt(s, at, cp);
        if (at + n > bytes) break;
        at += n;
    }
    return at;
}

}  // namespace kelvane
