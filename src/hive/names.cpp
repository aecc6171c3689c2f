/*
 * Folds names to lower case byte by byte, so that they can be hashed and compared without building
 * a folded copy first. ForEachFoldedByte decodes each non-ASCII character with DecodeUtf8 and
 * writes its lower case with LowerCaseUtf8; the hashes and FoldName all draw on that one stream,
 * so they agree on what is equal. The case table must keep each character's UTF-8 length, because
 * lengths counted in folded bytes are used to cut the unfolded path.
 */
#include "hive/names.h"

namespace kelvane::platform {

namespace {

// Simple lower case of the letters that have one: Latin, Greek, Cyrillic, Armenian, full width.
std::uint32_t LowerCase(std::uint32_t c) {
    const bool even = (c % 2) == 0;
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // In these ranges the capital is the even one of each pair; in the next ones it is the odd
    // one. U+0130 stays as it is: its lower case is the one-byte ASCII i, which would shorten the
    // name.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return even ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return even ? c : c + 1;
    if (c == 0x178) return 0xFF;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return even ? c + 1 : c;
    if (c >= 0x4C1 && c <= 0x4CE) return even ? c : c + 1;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    // The gap leaves out U+1E9E, whose lower case U+00DF takes two bytes instead of three.
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return even ? c + 1 : c;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace

// Needs i < s.size(). When it returns 0, cp may already hold part of a value and must not be used.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t n = 0;
    // These bounds apply to the second byte only: they shut out overlong forms after E0 and F0,
    // surrogates after ED, and code points above U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = at(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        // Each further byte adds six bits: C3 89 starts as 3 and becomes 3 * 64 + 9 = 0xC9.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return n;
}

std::size_t LowerCaseUtf8(std::uint32_t cp, char (&out)[4]) {
    const std::uint32_t c = LowerCase(cp);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

std::uint64_t FoldedHash(std::string_view name) {
    std::uint64_t h = kFoldedHashStart;
    ForEachFoldedByte(name, [&](char c) { h = HashFoldedByte(h, c); });
    return h;
}

std::vector<std::pair<std::size_t, std::uint64_t>> LeadingParts(std::string_view path) {
    std::vector<std::pair<std::size_t, std::uint64_t>> parts;
    std::uint64_t h = kFoldedHashStart;
    std::size_t length = 0;
    ForEachFoldedByte(path, [&](char c) {
        // The part is noted before the backslash enters the hash, so "A\B" gives length 1 with the
        // hash of "a", then length 3 with that of "a\b". A leading backslash makes no empty part.
        if (c == '\\' && length > 0) parts.emplace_back(length, h);
        h = HashFoldedByte(h, c);
        ++length;
    });
    if (length > 0) parts.emplace_back(length, h);
    return parts;
}

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    ForEachFoldedByte(name, [&](char c) { out += c; });
    return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;   // folding keeps byte lengths
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        // Folding keeps ASCII ASCII and everything else not ASCII.
        if (x < 0x80 && y < 0x80) {
            // Setting bit 0x20 joins the two cases of a letter, but also '[' with '{' and '@' with
            // '`', hence the check that the result is a letter.
            if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
            continue;
        }
        if (x < 0x80 || y < 0x80) return false;
        // The differing bytes may lie inside a character (C3 89 and C3 A9 differ in the second),
        // so the names are folded from their start.
        return FoldName(a) == FoldName(b);
    }
    return true;
}

}  // namespace kelvane::platform
