#pragma once
// The little JSON the command line writes by hand, so that a plan keeps one row per line, in a
// fixed order of fields, with 64-bit numbers exact: strings escaped (every control character,
// C1 too, as \uNNNN), bytes that are not UTF-8 shown as U+FFFD (the exact bytes then go beside
// them in base64).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/utf8.h"

namespace kelvane::cli {

// The character at s[i] (i < s.size()), as base/utf8.h reads it: its code point, or kNotUtf8 + the
// byte, in *cp, and its length in bytes, at least 1.
std::size_t CharacterAt(std::string_view s, std::size_t i, char32_t* cp);
using kelvane::Base64;
using kelvane::JsonString;
using kelvane::Utf8Shown;
// "2024-05-01T12:00:00.123456789Z" for ns since the epoch.
std::string IsoTime(std::int64_t ns);

}  // namespace kelvane::cli
