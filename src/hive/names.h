#pragma once
// Key and value names: compared without regard to case (ASCII and UTF-8 letters of the Latin,
// Greek, Cyrillic and Armenian scripts, and full-width Latin), kept in their case. The folded form
// keeps every character's byte length, so a folded path has its separators where the path has
// them; the look-up tables (hive/key_index.h) hash it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::platform {

// Case-insensitive name comparison. Bytes that are not valid UTF-8 compare as themselves.
bool NamesEqual(std::string_view a, std::string_view b);
// The case-folded form used by NamesEqual (equal folds <=> equal names).
std::string FoldName(std::string_view name);

// ---- for the other parts of the hive ----

// The length of the valid UTF-8 sequence at s[i] and its code point, or 0 when the bytes there
// are not valid UTF-8 (overlong forms and surrogates included).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// The hash of a name's folded bytes (FNV-1a), made without folding the name first.
std::uint64_t FoldedHash(std::string_view name);
inline constexpr std::uint64_t kFoldedHashStart = 0xcbf29ce484222325ull;
inline std::uint64_t HashFoldedByte(std::uint64_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
}
// The UTF-8 bytes of the lower case of code point cp into out; their number (1 to 4).
std::size_t LowerCaseUtf8(std::uint32_t cp, char (&out)[4]);

// Calls emit(c) for each byte of FoldName(name), without making it.
template <typename Emit>
void ForEachFoldedByte(std::string_view name, Emit&& emit) {
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            emit(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t n = DecodeUtf8(name, i, cp);
        if (n == 0) {
            emit(c);
            ++i;
            continue;
        }
        char folded[4];
        const std::size_t length = LowerCaseUtf8(cp, folded);
        for (std::size_t k = 0; k < length; ++k) emit(folded[k]);
        i += n;
    }
}

// The leading parts of a key path that end before a backslash, and the whole path: each as its
// length and the hash of its folded bytes, shortest first.
std::vector<std::pair<std::size_t, std::uint64_t>> LeadingParts(std::string_view path);

}  // namespace kelvane::platform
