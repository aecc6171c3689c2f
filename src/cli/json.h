#pragma once
// The little JSON the command line writes by hand, so that a plan keeps one row per line, in a
// fixed order of fields, with 64-bit numbers exact: strings escaped, bytes that are not UTF-8
// shown as U+FFFD (the exact bytes then go beside them in base64).
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::cli {

bool IsValidUtf8(std::string_view bytes);
// A JSON string literal of the text, quotes included.
std::string JsonString(std::string_view bytes);
std::string Base64(std::string_view bytes);
// "2024-05-01T12:00:00.123456789Z" for ns since the epoch.
std::string IsoTime(std::int64_t ns);

}  // namespace kelvane::cli
