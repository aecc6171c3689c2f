#pragma once
// JSON written by hand, for the documents the program keeps one row per line and in a fixed order,
// with 64-bit numbers exact: strings escaped (every control character, C1 too, as \uNNNN), bytes
// that are not UTF-8 shown as U+FFFD (the exact bytes then go beside them in base64).
#include <string>
#include <string_view>

namespace kelvane {

// The text as JsonString writes it, unquoted and unescaped: each byte that is not part of valid
// UTF-8 as U+FFFD.
std::string Utf8Shown(std::string_view bytes);
// A JSON string literal of the text, quotes included.
std::string JsonString(std::string_view bytes);
// The bytes in base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);

}  // namespace kelvane
