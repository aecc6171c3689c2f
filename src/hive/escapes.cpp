/*
 * Turns escaped text into bytes and back, one character at a time. The reader stops at the first
 * unescaped terminator, and the writer escapes that same terminator, so both must be given the
 * same one for a text to survive the round trip.
 */
#include "hive/escapes.h"

#include <cstdint>

#include "hive/names.h"

namespace kelvane::platform {

// Appends to out without clearing it. After a failure, out keeps what was read so far and pos
// stands behind the last character taken.
bool ReadEscaped(std::string_view s, std::size_t& pos, char terminator, std::string& out, HiveFault& fault) {
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == terminator) return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text counts as
        // unterminated.
        if (pos >= s.size()) break;
        const char e = s[pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            // At most two digits, so that "\x01" followed by a hex letter stays unambiguous.
            unsigned v = 0;
            int n = 0;
            // "\x414" reads as 'A' followed by a plain '4'; a single digit is accepted too, so
            // "\x9" before a quote is a tab.
            while (n < 2 && pos < s.size() && IsHexDigit(s[pos])) {
                v = v * 16 + static_cast<unsigned>(HexValue(s[pos++]));
                ++n;
            }
            if (n == 0) {
                fault = HiveFault::BadEscape;
                return false;
            }
            out += static_cast<char>(v);
            break;
        }
        // Any other character stands for itself, which is how an escaped backslash or terminator
        // comes back.
        default: out += e; break;
        }
    }
    fault = HiveFault::Unterminated;
    return false;
}

void WriteEscaped(std::string& out, std::string_view s, char terminator) {
    for (std::size_t i = 0; i < s.size();) {
        // Unsigned, because a plain char may be negative and would then fail the test for 0x80 and
        // above.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::uint32_t cp = 0;
            const std::size_t n = DecodeUtf8(s, i, cp);
            if (n > 0) {
                out.append(s.substr(i, n));
                i += n;
            } else {
                // Only this one byte is escaped; decoding resumes at the next, so valid text
                // behind a stray byte stays readable.
                out += "\\x";
                AppendHexByte(out, c);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c == static_cast<unsigned char>(terminator)) {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                AppendHexByte(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
}

}  // namespace kelvane::platform
