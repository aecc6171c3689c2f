#pragma once
// The escapes of names and texts in a hive line ("\x41", "\n", "\\", "\""): read, and written so
// that reading gives them back. For the other parts of the hive.
#include <cstddef>
#include <string>
#include <string_view>

#include "hive/fault.h"

namespace kelvane::platform {

inline bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The value of a hex digit (IsHexDigit(c) must hold).
inline unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}
inline constexpr char kHexDigits[] = "0123456789abcdef";
inline void AppendHexByte(std::string& out, unsigned char b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
}

// Reads escaped text from s[pos] up to the unescaped terminator; pos ends after the terminator.
// False, with the fault, for a bad escape or a missing terminator.
bool ReadEscaped(std::string_view s, std::size_t& pos, char terminator, std::string& out, HiveFault& fault);
// Writes s so that ReadEscaped gives it back: valid UTF-8 stays readable, everything else that
// could not stand in a line is escaped.
void WriteEscaped(std::string& out, std::string_view s, char terminator);

}  // namespace kelvane::platform
