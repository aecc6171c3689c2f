#pragma once
// The little JSON the command line writes by hand, so that a plan keeps one row per line, in a
// fixed order of fields, with 64-bit numbers exact: strings escaped (every control character,
// C1 too, as \uNNNN), bytes that are not UTF-8 shown as U+FFFD (the exact bytes then go beside
// them in base64).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::cli {

bool IsValidUtf8(std::string_view bytes);
// A byte that starts no valid UTF-8 sequence is a character of its own, with a value beyond every
// code point (kNotUtf8 + the byte), so that it equals only the same byte.
inline constexpr char32_t kNotUtf8 = 0x110000;
// The character at s[i] (i < s.size()): its code point (or the value above) in *cp, and its length
// in bytes, at least 1.
std::size_t CharacterAt(std::string_view s, std::size_t i, char32_t* cp);
// The text as JsonString writes it, unquoted and unescaped: each byte that is not part of valid
// UTF-8 as U+FFFD.
std::string Utf8Shown(std::string_view bytes);
// A JSON string literal of the text, quotes included.
std::string JsonString(std::string_view bytes);
std::string Base64(std::string_view bytes);
// "2024-05-01T12:00:00.123456789Z" for ns since the epoch.
std::string IsoTime(std::int64_t ns);

}  // namespace kelvane::cli
