#pragma once
// The escapes of names and texts in a hive line ("\x41", "\n", "\\", "\""): read, and written so
// that reading gives them back. For the other parts of the hive.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "hive/fault.h"

namespace kelvane::platform {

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
