#pragma once
// Hex digits, as the registry's text and udev's escaped names write bytes.
namespace kelvane {

// The value of a hex digit (either case), or -1 when c is none.
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool IsHexDigit(char c) { return HexValue(c) >= 0; }

}  // namespace kelvane
