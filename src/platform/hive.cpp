/*
 * Reads, edits and writes a registry kept as text: a header line, then keys in brackets with their
 * values beneath. Parser goes through the text line by line and fills either a Hive that holds
 * keys and values or a HiveOutline that notes where each key's lines lie, from which ReadKey later
 * parses one key. Names compare without case through one folding that keeps byte lengths, and the
 * hash indexes of both models rest on it. Keys and values keep their text as read where this
 * program would spell it otherwise, and writing prefers that text. TextWithKey swaps one key's
 * lines in place where it can.
 */
#include "platform/hive.h"

#include <algorithm>
#include <cstdint>

namespace kelvane::platform {

namespace {

// ---- UTF-8 and case folding ----

// The length of the valid UTF-8 sequence at s[i] and its code point, or 0 when the bytes there
// are not valid UTF-8 (overlong forms and surrogates included).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t n = 0;
    // Only the second byte ever has a range narrower than 0x80 to 0xBF, and that is enough to shut
    // out overlong forms after E0 and F0, surrogates after ED and code points above 0x10FFFF after
    // F4. C0 and C1 are not accepted as first bytes at all, since they could only begin overlong
    // forms.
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
    // A sequence cut off by the end of the text counts as invalid, and the test must come before
    // the loop reads those bytes.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = at(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        // Each further byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        // When a later byte is bad, cp is left half built, so callers may use it only if the
        // result is not 0.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return n;
}

// Appends the shortest form of cp and checks nothing: a surrogate or a number above 0x10FFFF would
// come out as bytes that DecodeUtf8 rejects. The caller here passes only decoded code points after
// LowerCase.
void EncodeUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Simple lower case of the letters that have one: Latin, Greek, Cyrillic, Armenian, full width.
std::uint32_t LowerCase(std::uint32_t c) {
    // A mapping added here must keep the letter's UTF-8 length and must not cross between ASCII
    // and the rest. NamesEqual rejects names of different length before folding, and the path
    // indexes use folded lengths as offsets into the unfolded path. U+0130, whose lower case is
    // often taken to be a plain i, is therefore left as it is.
    const bool even = (c % 2) == 0;
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // In these ranges capital and small letter alternate with the capital on the even number, so
    // 0x100 becomes 0x101. The next line has the ranges where the capital is odd, so 0x139 becomes
    // 0x13A.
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
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return even ? c + 1 : c;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

// ---- escapes ----

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked c with IsHexDigit; any other character gives a meaningless number
// rather than an error.
unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
}

// Reads escaped text from s[pos] up to the unescaped terminator; pos ends after the terminator.
bool ReadEscaped(std::string_view s, std::size_t& pos, char terminator, std::string& out, HiveFault& fault) {
    // Text is appended to out, not assigned, so callers clear it first. On failure out keeps what
    // was read so far and fault says why; on success fault is left untouched.
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == terminator) return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape and ends as Unterminated, like a
        // missing terminator.
        if (pos >= s.size()) break;
        const char e = s[pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // Just one digit is taken, so \012 is a NUL followed by the characters 1 and 2.
        // WriteEscaped counts on this when a NUL stands before a digit.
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
            while (n < 2 && pos < s.size() && IsHexDigit(s[pos])) {
                v = v * 16 + HexValue(s[pos++]);
                ++n;
            }
            if (n == 0) {
                fault = HiveFault::BadEscape;
                return false;
            }
            out += static_cast<char>(v);
            break;
        }
        // An unknown escape stands for the character itself. This is also how an escaped
        // backslash, quote or closing bracket is read.
        default: out += e; break;
        }
    }
    fault = HiveFault::Unterminated;
    return false;
}

// Writes s so that ReadEscaped gives it back: valid UTF-8 stays readable, everything else that
// could not stand in a line is escaped.
void WriteEscaped(std::string& out, std::string_view s, char terminator) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::uint32_t cp = 0;
            const std::size_t n = DecodeUtf8(s, i, cp);
            // A byte that starts no valid sequence is escaped alone and the scan moves on by one,
            // so valid text right after it is still kept readable.
            if (n > 0) {
                out.append(s.substr(i, n));
                i += n;
            } else {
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
            // Only the terminator in use needs a backslash: a quote inside a key path and a
            // bracket inside a value name are written plain.
            if (c == static_cast<unsigned char>(terminator)) {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                // Two digits are written even for small numbers, so a hex letter that follows is
                // not taken into the escape when read back: byte 1 and then A becomes \x01A.
                out += "\\x";
                AppendHexByte(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
}

// ---- writing ----

// The value's line(s) as this program writes them, each ending in '\n'.
void AppendFormattedValue(std::string& out, const HiveValue& v) {
    const std::size_t lineStart = out.size();
    if (v.name.empty()) {
        out += "@=";
    } else {
        out += '"';
        WriteEscaped(out, v.name, '"');
        out += "\"=";
    }
    // A text can be written in quotes only if its data end in a NUL, because reading adds one.
    // Text data without it, or empty, go out as hex with their type number, so that no byte is
    // gained or lost.
    const bool text = (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !v.data.empty() && v.data.back() == '\0';
    if (text) {
        if (v.type == REG_EXPAND_SZ) out += "str(2):";
        out += '"';
        WriteEscaped(out, std::string_view(v.data).substr(0, v.data.size() - 1), '"');
        out += '"';
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t x = 0;
        // The data hold the number with its lowest byte first, so it is built from byte 3 down: 78
        // 56 34 12 is written as dword:12345678. REG_DWORD data of any other size take the hex
        // form.
        for (int b = 3; b >= 0; --b) x = (x << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(b)]);
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(x >> shift) & 0xF];
    } else {
        if (v.type == REG_BINARY) {
            out += "hex:";
        } else {
            out += "hex(";
            // Skips leading zero digits of the type but stops at the last one, so type 0 still
            // gives hex(0) and type 0x10 gives hex(10).
            int shift = 28;
            while (shift > 0 && ((v.type >> shift) & 0xF) == 0) shift -= 4;
            for (; shift >= 0; shift -= 4) out += kHexDigits[(v.type >> shift) & 0xF];
            out += "):";
        }
        // Long data wrap at about 76 columns, continued after a backslash.
        std::size_t count = out.size() - lineStart;
        // Empty data write nothing after the colon, which ParseHexList reads back as no bytes.
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            AppendHexByte(out, static_cast<unsigned char>(v.data[i]));
            count += 2;
            if (i + 1 < v.data.size()) {
                out += ',';
                // The column count starts with the name and the type prefix, so a long name makes
                // the first line break early. A break comes only after a comma with another byte
                // to follow, so a continuation line is never empty; its two leading blanks are the
                // new count and are trimmed in reading.
                if (++count > 76) {
                    out += "\\\n  ";
                    count = 2;
                }
            }
        }
    }
    out += '\n';
}

// The text as read wins over the data, so whoever changes a value's data must clear raw or the old
// text is written. raw may span several lines and has no final newline, which is added here.
void AppendValue(std::string& out, const HiveValue& v) {
    if (v.raw.empty()) return AppendFormattedValue(out, v);
    out += v.raw;
    out += '\n';
}

// ---- parsing ----

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True for an empty text as well, which lets a key line carry no time.
bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Looks at the path after its escapes are undone. An empty part is refused, so a leading, trailing
// or doubled backslash makes the path bad; the test end == start catches all three.
bool ValidKeyPath(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = path.find('\\', start);
        const std::size_t end = sep == std::string_view::npos ? path.size() : sep;
        if (end == start) return false;
        if (sep == std::string_view::npos) return true;
        start = sep + 1;
    }
}

// Limits the list of faults, not the reading: later lines are still parsed and good ones still
// stored.
constexpr std::size_t kMaxDamage = 100;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// The reader's way in to an outline it fills.
class HiveOutliner {
public:
    static void Add(HiveOutline& o, std::string_view path, std::size_t start) { o.AddListing(path, start); }
    static void End(HiveOutline& o, std::size_t end) { o.EndListing(end); }
    static void Reserve(HiveOutline& o, std::size_t keys) {
        o.listings_.reserve(keys);
        // The size must be a power of two because slots are picked with a mask. At 2 * keys + 2 or
        // more the table stays at most half full with one listing per key line, so InsertSlot need
        // not grow it during reading: 10 key lines give 32 slots.
        std::size_t slots = 16;
        while (slots < 2 * keys + 2) slots *= 2;
        o.byPath_.assign(slots, HiveIndexSlot{});
    }
};

namespace {

// Reads a hive text line by line. With an outline it keeps no keys and no values: it only checks
// every line (finding the same damage) and notes where each key's lines are.
class Parser {
public:
    explicit Parser(std::string_view text, HiveOutline* outline = nullptr) : text_(text), outline_(outline) {
        // One search of the whole text lets Run skip the NUL test on each line in the usual case
        // where there is none.
        hasNul_ = text.find('\0') != std::string_view::npos;
        lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view line = text.substr(start, nl - start);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);   // CRLF files; a CR run too, so writing back is stable
            // The lines are views into the caller's text, which must outlive the parser. A newline
            // at the very end adds no empty last line.
            lines_.push_back(line);
            if (!line.empty() && line.front() == '[') ++keyLines_;
            start = nl + 1;
        }
    }

    HiveReading Run() {
        HiveReading r;
        // An empty text is a hive without keys and not damaged; only a text with content must
        // start with the header line.
        if (lines_.empty()) {
            r.hive.emplace();
            return r;
        }
        if (lines_[0] != kHiveHeader) {
            r.damage.push_back(HiveDamage{1, HiveFault::NotAHive});
            return r;
        }
        Hive& hive = r.hive.emplace();
        if (outline_)
            HiveOutliner::Reserve(*outline_, keyLines_);
        else
            hive.keys.reserve(keyLines_);
        // Must be set before the loop, since Fail writes through this pointer.
        damage_ = &r.damage;
        HiveKey outlined;        // stands for the current key when outlining: never filled
        HiveKey* key = nullptr;
        bool orphans = false;    // values after a key line that could not be read belong nowhere
        for (i_ = 1; i_ < lines_.size(); ++i_) {
            // Remembered here because ReadValue moves i_ over continuation lines, while a fault is
            // reported against the line where the entry starts.
            entry_ = i_;
            const std::string_view line = lines_[i_];
            // Done before the line is checked, so a key line that turns out bad still ends the
            // listing before it. Otherwise the values below the bad line would be counted to the
            // previous key.
            if (outline_ && !line.empty() && line.front() == '[') HiveOutliner::End(*outline_, Offset(line));
            if (hasNul_ && line.find('\0') != std::string_view::npos) {
                Fail(HiveFault::NulByte);
                if (line.front() == '[') {
                    key = nullptr;
                    orphans = true;
                }
                continue;
            }
            if (TrimLeft(line).empty()) {
                // Blank lines are kept only ahead of the first key. Those between keys are
                // dropped, because SerializeHive writes one before each key.
                if (!key && !orphans && !outline_) hive.preamble.emplace_back(line);
                continue;
            }
            // Only the first column decides, so a key, value or comment that is indented ends as
            // UnexpectedText.
            const char c = line.front();
            if (c == '#' || c == ';') {
                if (outline_) continue;
                if (key)
                    key->metaLines.emplace_back(line);
                else if (!orphans)
                    hive.preamble.emplace_back(line);
                continue;
            }
            if (c == '[') {
                // The blank lines just before the first key go too, since SerializeHive adds its
                // own there; keeping them would add one more on each read and write.
                if (!key && !orphans && !outline_) DropTrailingBlanks(hive.preamble);
                // When outlining, the pointer to the unfilled key only says that a key is open, so
                // that values below it are checked rather than reported as outside a key.
                key = outline_ ? (OutlineKeyLine(line) ? &outlined : nullptr) : ParseKeyLine(hive, line);
                orphans = key == nullptr;
                continue;
            }
            if (c == '"' || c == '@') {
                if (key) {
                    const std::size_t first = i_;
                    if (ReadValue(line) && !outline_) StoreValue(*key, first, line);
                } else if (orphans) {
                    // Read only to step over the lines that continue it.
                    const auto saved = damage_->size();
                    // The key line was already reported, so faults in the values under it are cut
                    // off the list again; only the move of i_ matters here.
                    ReadValue(line);
                    damage_->resize(saved);
                } else {
                    Fail(HiveFault::ValueOutsideKey);
                }
                continue;
            }
            Fail(HiveFault::UnexpectedText);
        }
        if (outline_) HiveOutliner::End(*outline_, text_.size());
        if (!key && !orphans && !outline_) DropTrailingBlanks(hive.preamble);
        return r;
    }

private:
    static bool StartsAnEntry(std::string_view line) {
        return !line.empty() && (line.front() == '[' || line.front() == '"' || line.front() == '@' ||
                                 line.front() == '#' || line.front() == ';');
    }

    static void DropTrailingBlanks(std::vector<std::string>& lines) {
        while (!lines.empty() && TrimLeft(lines.back()).empty()) lines.pop_back();
    }

    // Blames the first line of the entry being read (a value's continuation lines belong to it).
    bool Fail(HiveFault fault) {
        // The stored line number counts from 1. The result is false in every case, so that a
        // reader can report and give up in one return statement.
        if (damage_->size() < kMaxDamage) damage_->push_back(HiveDamage{entry_ + 1, fault});
        return false;
    }

    // Works only for a view into text_ itself; a view of a copied line would give a meaningless
    // offset.
    std::size_t Offset(std::string_view line) const { return static_cast<std::size_t>(line.data() - text_.data()); }

    // The key line's path into path_ and its time into *time; false (damage noted) when bad.
    bool ReadKeyLine(std::string_view line, std::size_t& pos, std::string_view& time) {
        pos = 1;
        path_.clear();
        HiveFault fault{};
        // path_ gets the path with escapes undone, and pos ends just after the closing bracket,
        // from where the rest of the line must be blank or the digits of the time.
        if (!ReadEscaped(line, pos, ']', path_, fault)) return Fail(fault);
        if (!ValidKeyPath(path_)) return Fail(HiveFault::BadKeyName);
        time = TrimRight(TrimLeft(line.substr(pos)));
        if (!AllDigits(time)) return Fail(HiveFault::TextAfterKeyName);
        return true;
    }

    HiveKey* ParseKeyLine(Hive& hive, std::string_view line) {
        std::size_t pos = 0;
        std::string_view time;
        if (!ReadKeyLine(line, pos, time)) return nullptr;
        // A key listed twice is one key, as the registry would merge it.
        const std::size_t before = hive.keys.size();
        // For a path already listed this returns the earlier key, whose time and spelling stay.
        // The values that follow are merged into it by SetValue, where a later one of the same
        // name wins.
        HiveKey& key = hive.CreateKey(path_, time);
        if (hive.keys.size() > before) {
            // Kept only when this program would spell the name otherwise (most keys: not).
            const std::string_view read = line.substr(1, pos - 2);
            scratch_.clear();
            WriteEscaped(scratch_, path_, ']');
            if (scratch_ != read) key.rawPath = std::string(read);
        }
        return &key;
    }

    bool OutlineKeyLine(std::string_view line) {
        std::size_t pos = 0;
        std::string_view time;
        if (!ReadKeyLine(line, pos, time)) return false;
        HiveOutliner::Add(*outline_, path_, Offset(line));
        return true;
    }

    // Reads the value entry at line i_ (and the lines that continue it) into name_, type_, data_.
    bool ReadValue(std::string_view line) {
        std::size_t pos = 1;
        name_.clear();
        data_.clear();
        HiveFault fault{};
        // An @ line skips this and keeps the empty name, which is how the default value is stored.
        if (line[0] == '"' && !ReadEscaped(line, pos, '"', name_, fault)) return Fail(fault);
        std::string_view rest = TrimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != '=') return Fail(HiveFault::EqualsExpected);
        rest = TrimLeft(rest.substr(1));

        DWORD& type = type_;
        std::string& data = data_;
        if (!rest.empty() && rest.front() == '"') {
            if (!ParseString(rest, data)) return false;
            type = REG_SZ;
        } else if (rest.substr(0, 4) == "str:") {
            if (!ParseString(rest.substr(4), data)) return false;
            type = REG_SZ;
        } else if (rest.substr(0, 4) == "str(") {
            rest.remove_prefix(4);
            if (!ParseTypeNumber(rest, type)) return false;
            if (!ParseString(rest, data)) return false;
        } else if (rest.substr(0, 6) == "dword:") {
            const std::string_view digits = TrimRight(rest.substr(6));
            // At most eight digits, so the number fits 32 bits without overflow.
            if (digits.empty() || digits.size() > 8) return Fail(HiveFault::BadDword);
            std::uint32_t v = 0;
            for (char c : digits) {
                if (!IsHexDigit(c)) return Fail(HiveFault::BadDword);
                v = v * 16 + HexValue(c);
            }
            type = REG_DWORD;
            // Stored lowest byte first whatever the machine's own order, the reverse of what
            // AppendFormattedValue does: dword:1 becomes 01 00 00 00.
            for (int b = 0; b < 4; ++b) data += static_cast<char>((v >> (8 * b)) & 0xFF);
        } else if (rest.substr(0, 4) == "hex:") {
            type = REG_BINARY;
            if (!ParseHexList(rest.substr(4), data)) return false;
        } else if (rest.substr(0, 4) == "hex(") {
            rest.remove_prefix(4);
            if (!ParseTypeNumber(rest, type)) return false;
            if (!ParseHexList(rest, data)) return false;
        } else {
            return Fail(HiveFault::UnknownValueForm);
        }
        return true;
    }

    // Puts the value just read into the key, with the lines it was read from when this program
    // would write it otherwise.
    void StoreValue(HiveKey& key, std::size_t first, std::string_view line) {
        // A name seen before in this key adds no entry. SetValue then either changes the older one
        // and clears its kept text, or leaves it alone if nothing differs; in neither case are
        // these lines kept.
        const std::size_t before = key.values.size();
        key.SetValue(name_, type_, std::move(data_));
        // The data were moved away, so the buffer is put back into a known empty state.
        data_ = std::string();
        if (key.values.size() > before) {
            HiveValue& v = key.values.back();
            // A one-line text or dword this program would write alike keeps no copy of its line
            // (most values); any other value keeps the lines as read.
            if (first == i_ && (type_ == REG_DWORD || type_ == REG_SZ || type_ == REG_EXPAND_SZ)) {
                scratch_.clear();
                AppendFormattedValue(scratch_, v);
                // The formatted line ends in a newline that the line as read lacks, hence the one
                // extra character. On a match the value can be written again from its data alone.
                if (scratch_.size() == line.size() + 1 && scratch_.compare(0, line.size(), line) == 0) return;
            }
            // Takes the lines from the entry's first up to i_, which ParseHexList has moved to the
            // last continuation. They are joined without a final newline, as AppendValue expects.
            v.raw.assign(lines_[first]);
            for (std::size_t k = first + 1; k <= i_; ++k) {
                v.raw += '\n';
                v.raw.append(lines_[k]);
            }
        }
    }

    // "N):" with N in hex; rest is left after the colon.
    bool ParseTypeNumber(std::string_view& rest, DWORD& type) {
        std::size_t n = 0;
        std::uint32_t v = 0;
        while (n < rest.size() && n < 8 && IsHexDigit(rest[n])) v = v * 16 + HexValue(rest[n++]);
        // Eight digits at most are read, so the number fits a DWORD; a ninth stands where the
        // bracket should be and is refused. For "2):" n is 1 and three characters are removed.
        if (n == 0 || rest.substr(n, 2) != "):") return Fail(HiveFault::BadValueType);
        type = v;
        rest.remove_prefix(n + 2);
        return true;
    }

    // A quoted text; the data are its bytes and a terminating NUL.
    bool ParseString(std::string_view rest, std::string& data) {
        if (rest.empty() || rest.front() != '"') return Fail(HiveFault::QuoteExpected);
        std::size_t pos = 1;
        HiveFault fault{};
        if (!ReadEscaped(rest, pos, '"', data, fault)) return Fail(fault);
        if (!TrimRight(rest.substr(pos)).empty()) return Fail(HiveFault::TextAfterValue);
        // The quoted text ab becomes three bytes. AppendFormattedValue takes the last one off
        // again.
        data += '\0';
        return true;
    }

    // Bytes as two-digit hex numbers separated by commas; a line ending in '\' goes on in the next.
    bool ParseHexList(std::string_view first, std::string& data) {
        std::string& all = hex_;
        all.clear();
        std::string_view part = TrimRight(first);
        while (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            all.append(part);
            // A line that starts a key, a value or a comment is not a continuation: it is read on its own.
            if (i_ + 1 >= lines_.size() || StartsAnEntry(lines_[i_ + 1])) return Fail(HiveFault::HexCutShort);
            // i_ moves only after the next line is known to be a continuation. A line that starts
            // an entry of its own is thus left for Run to read, and only the cut value is lost.
            part = TrimRight(TrimLeft(lines_[++i_]));
        }
        all.append(part);
        std::string_view s = all;
        if (TrimLeft(s).empty()) return true;
        // A guess of three characters to a byte, two digits and a comma; it saves allocations and
        // bounds nothing.
        data.reserve(s.size() / 3 + 1);
        while (true) {
            const std::size_t comma = s.find(',');
            const std::string_view item = TrimRight(TrimLeft(s.substr(0, comma)));
            const bool last = comma == std::string_view::npos;
            // A list may end in a comma once it has given a byte. A lone comma or two in a row
            // still count as BadHex, while a single digit is accepted, so 1 means byte 01.
            if (item.empty() && last && !data.empty()) return true;   // a trailing comma
            if (item.empty() || item.size() > 2 || !IsHexDigit(item[0]) ||
                (item.size() == 2 && !IsHexDigit(item[1])))
                return Fail(HiveFault::BadHex);
            unsigned v = 0;
            for (char c : item) v = v * 16 + HexValue(c);
            data += static_cast<char>(v);
            if (last) return true;
            s.remove_prefix(comma + 1);
        }
    }

    std::vector<std::string_view> lines_;
    std::size_t i_ = 0;       // the line being read
    std::size_t entry_ = 0;   // the first line of the entry being read
    std::size_t keyLines_ = 0;
    std::string_view text_;
    HiveOutline* outline_ = nullptr;
    std::string path_, name_, data_, hex_, scratch_;   // kept between lines, so reading allocates little
    DWORD type_ = REG_NONE;
    bool hasNul_ = false;
    std::vector<HiveDamage>* damage_ = nullptr;
};

}  // namespace

// ---- names ----

namespace {

// Calls emit(c) for each byte of FoldName(name), without making it.
template <typename Emit>
void ForEachFoldedByte(std::string_view name, Emit&& emit) {
    // As many bytes come out as go in, so a caller may count them and use the count as an offset
    // into name. Bytes that are not valid UTF-8 pass unchanged and thus match only themselves.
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
        std::string folded;
        EncodeUtf8(LowerCase(cp), folded);   // at most four bytes: no allocation
        for (char b : folded) emit(b);
        i += n;
    }
}

constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ull;
// The hash is built byte by byte from the left, so its value partway through a path is the full
// hash of that leading part. The parent indexes depend on this to hash all leading parts in one
// pass.
inline std::uint64_t HashByte(std::uint64_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull; }

std::uint64_t FoldedHash(std::string_view name) {
    std::uint64_t h = kHashStart;
    ForEachFoldedByte(name, [&](char c) { h = HashByte(h, c); });
    return h;
}

// Marks a free slot in the tables and also the end of a chain of listings, so no real index may
// reach it.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

// Open addressing, at most half full.
void InsertSlot(std::vector<HiveIndexSlot>& table, std::size_t& count, const HiveIndexSlot& slot) {
    // count must be the number of filled slots; a wrong one would spoil the half-full limit that
    // guarantees each probe meets a free slot. With 8 entries in 16 slots a ninth gives 18, so the
    // table grows to 32. Sizes start at 16 and double, which keeps the mask valid. Nothing is
    // checked for duplicates here.
    if ((count + 1) * 2 > table.size()) {
        std::vector<HiveIndexSlot> old;
        old.swap(table);
        table.assign(std::max<std::size_t>(16, old.size() * 2), HiveIndexSlot{});
        for (const HiveIndexSlot& s : old) {
            // Slots keep the whole hash, so growing places them anew without reading any name
            // again.
            if (s.at == kEmptySlot) continue;
            std::size_t i = s.hash & (table.size() - 1);
            while (table[i].at != kEmptySlot) i = (i + 1) & (table.size() - 1);
            table[i] = s;
        }
    }
    std::size_t i = slot.hash & (table.size() - 1);
    while (table[i].at != kEmptySlot) i = (i + 1) & (table.size() - 1);
    table[i] = slot;
    ++count;
}

// The first slot of that hash for which match(slot) holds, or nullptr.
template <typename Match>
const HiveIndexSlot* FindSlot(const std::vector<HiveIndexSlot>& table, std::uint64_t hash, Match&& match) {
    // An empty table has no free slot to stop at and its mask would be all ones, so it must be
    // answered before probing.
    if (table.empty()) return nullptr;
    for (std::size_t i = hash & (table.size() - 1); table[i].at != kEmptySlot; i = (i + 1) & (table.size() - 1))
        if (table[i].hash == hash && match(table[i])) return &table[i];
    return nullptr;
}

// Keys with more values than this find them through a hash table, fewer by a scan.
constexpr std::size_t kScanLimit = 16;

// The leading parts of a key path that end before a backslash, and the whole path: each as its
// length and the hash of its folded bytes, shortest first.
std::vector<std::pair<std::size_t, std::uint64_t>> LeadingParts(std::string_view path) {
    std::vector<std::pair<std::size_t, std::uint64_t>> parts;
    std::uint64_t h = kHashStart;
    std::size_t length = 0;
    ForEachFoldedByte(path, [&](char c) {
        // The part is noted before the backslash enters the hash, so its hash equals that of the
        // part alone. For a\b\c the lengths are 1, 3 and 5, the last added after the walk.
        if (c == '\\' && length > 0) parts.emplace_back(length, h);
        h = HashByte(h, c);
        ++length;
    });
    if (length > 0) parts.emplace_back(length, h);
    return parts;
}

}  // namespace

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
            // Setting bit 0x20 makes letters lower case, but it also turns [ into {, so the result
            // must lie between a and z before the two count as equal.
            if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
            continue;
        }
        if (x < 0x80 || y < 0x80) return false;
        // Two differing bytes outside ASCII may sit in the middle of a character, so they can't be
        // judged alone and both names are folded whole.
        return FoldName(a) == FoldName(b);
    }
    return true;
}

// ---- the model ----

std::size_t HiveKey::IndexOf(std::string_view name) const {
    // Returns the position of the value, or values.size() when there is none.
    if (values.size() <= kScanLimit) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (NamesEqual(values[i].name, name)) return i;
        return values.size();
    }
    // The index is kept up by count alone: values added at the end are taken in on the next
    // lookup, and a lower count clears it. It relies on values already indexed keeping their place
    // and name.
    if (valuesIndexed_ > values.size()) {   // values were taken away behind our back: start again
        byName_.clear();
        valuesIndexed_ = 0;
    }
    std::size_t count = valuesIndexed_;
    for (; valuesIndexed_ < values.size(); ++valuesIndexed_)
        InsertSlot(byName_, count, HiveIndexSlot{FoldedHash(values[valuesIndexed_].name),
                                                 static_cast<std::uint32_t>(valuesIndexed_), 0});
    const HiveIndexSlot* hit =
        FindSlot(byName_, FoldedHash(name), [&](const HiveIndexSlot& s) { return NamesEqual(values[s.at].name, name); });
    return hit ? hit->at : values.size();
}

// The pointer goes into the values vector, so adding or removing a value may invalidate it.
const HiveValue* HiveKey::FindValue(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    return i < values.size() ? &values[i] : nullptr;
}

// Returns whether anything changed. An existing value keeps the spelling of its name even if the
// new one differs in case, and an identical type and data leave its kept text in place.
bool HiveKey::SetValue(std::string_view name, DWORD type, std::string data) {
    const std::size_t i = IndexOf(name);
    if (i < values.size()) {
        HiveValue& v = values[i];
        if (v.type == type && v.data == data) return false;
        v.type = type;
        v.data = std::move(data);
        // The kept text shows the old data, and AppendValue would write it in preference to the
        // new.
        v.raw.clear();
        return true;
    }
    values.push_back(HiveValue{std::string(name), type, std::move(data), {}});
    return true;
}

// The kept spelling of the path and the lookup table take no part, so a key can equal another that
// was written differently.
bool HiveKey::operator==(const HiveKey& o) const {
    return path == o.path && time == o.time && metaLines == o.metaLines && values == o.values;
}

// Takes in the keys added since the last call. Lookups marked const come through here and change
// the index, so threads that share one hive need a lock even to read it.
void Hive::IndexKeys() const {
    if (keysIndexed_ > keys.size()) {   // keys were taken away behind our back: start again
        // Slots of both tables hold positions in keys, so both must go together.
        byPath_.clear();
        byParent_.clear();
        keysIndexed_ = parentsIndexed_ = parentCount_ = 0;
    }
    std::size_t count = keysIndexed_;
    for (; keysIndexed_ < keys.size(); ++keysIndexed_)
        InsertSlot(byPath_, count,
                   HiveIndexSlot{FoldedHash(keys[keysIndexed_].path), static_cast<std::uint32_t>(keysIndexed_), 0});
}

void Hive::IndexParents() const {
    // Comes first because it also notices removed keys and resets parentsIndexed_ with the rest.
    IndexKeys();
    for (; parentsIndexed_ < keys.size(); ++parentsIndexed_) {
        const std::string& path = keys[parentsIndexed_].path;
        // The hash of every leading part ending before a separator, in one pass.
        std::uint64_t h = kHashStart;
        std::size_t length = 0;
        ForEachFoldedByte(path, [&](char c) {
            // Each leading part is entered once, by the first key found to have it, and the lookup
            // goes to the same table that is being filled. A\B\C adds A and A\B but not itself.
            // The slot's length tells how much of that key's path is meant.
            if (c == '\\' && length > 0 && Below(std::string_view(path).substr(0, length), h) == keys.size())
                InsertSlot(byParent_, parentCount_,
                           HiveIndexSlot{h, static_cast<std::uint32_t>(parentsIndexed_), static_cast<std::uint32_t>(length)});
            h = HashByte(h, c);
            ++length;
        });
    }
}

// Looks only at keys with a line of their own; IndexKeys must have run, and hash must be
// FoldedHash of path. keys.size() means not found.
std::size_t Hive::Listed(std::string_view path, std::uint64_t hash) const {
    const HiveIndexSlot* hit =
        FindSlot(byPath_, hash, [&](const HiveIndexSlot& s) { return NamesEqual(keys[s.at].path, path); });
    return hit ? hit->at : keys.size();
}

// Finds a key that lies under path at any depth; it needs IndexParents to have run. Length is
// compared first, since one key's path may stand for several leading parts.
std::size_t Hive::Below(std::string_view path, std::uint64_t hash) const {
    const HiveIndexSlot* hit = FindSlot(byParent_, hash, [&](const HiveIndexSlot& s) {
        return s.length == path.size() && NamesEqual(std::string_view(keys[s.at].path).substr(0, s.length), path);
    });
    return hit ? hit->at : keys.size();
}

const HiveKey* Hive::FindKey(std::string_view path) const {
    IndexKeys();
    const std::size_t at = Listed(path, FoldedHash(path));
    return at < keys.size() ? &keys[at] : nullptr;
}

HiveKey* Hive::FindKey(std::string_view path) {
    // Dropping const is allowed because this object is itself not const.
    return const_cast<HiveKey*>(static_cast<const Hive*>(this)->FindKey(path));
}

bool Hive::KeyExists(std::string_view path) const {
    // The empty path is the root and exists even in an empty hive. Other paths exist if they are
    // listed or if some listed key lies below them.
    if (path.empty()) return true;
    IndexKeys();
    const std::uint64_t h = FoldedHash(path);
    if (Listed(path, h) < keys.size()) return true;
    IndexParents();   // only when the path is no listed key
    return Below(path, h) < keys.size();
}

HiveKey& Hive::CreateKey(std::string_view path, std::string_view time) {
    IndexKeys();
    const std::uint64_t h = FoldedHash(path);
    // An existing key is returned as it is and the given time is ignored. The reference, here and
    // below, holds only until keys is changed again.
    if (const std::size_t at = Listed(path, h); at < keys.size()) return keys[at];
    keys.emplace_back(std::string(path), std::string(time));
    // IndexKeys above has taken in all earlier keys, so this equals the number of filled slots.
    // Entering the new key at once reuses its hash.
    std::size_t count = keysIndexed_;
    InsertSlot(byPath_, count, HiveIndexSlot{h, static_cast<std::uint32_t>(keys.size() - 1), 0});
    keysIndexed_ = keys.size();
    return keys.back();
}

std::string Hive::SpelledAsStored(std::string_view path) const {
    IndexParents();
    // The longest leading part the hive holds decides; its spelling comes from one key that has it.
    const std::vector<std::pair<std::size_t, std::uint64_t>> parts = LeadingParts(path);
    // Goes from the whole path to its first part. With Software\Foo stored, software\foo\Bar is
    // tried at 16 bytes and then matches at 12, giving Software\Foo\Bar. The same length cuts both
    // paths because folding keeps byte lengths.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string_view part = path.substr(0, it->first);
        std::size_t at = Listed(part, it->second);
        if (at == keys.size()) at = Below(part, it->second);
        if (at < keys.size()) return keys[at].path.substr(0, it->first) + std::string(path.substr(it->first));
    }
    return std::string(path);
}

// ---- the outline ----

std::string HiveOutline::DecodedPath(std::size_t listing) const {
    std::string path;
    std::size_t pos = 1;
    HiveFault fault{};
    // The outline stores no paths and reads them from the key line on demand. The fault can be
    // ignored, since a listing is added only after its key line was read without one.
    ReadEscaped(text_.substr(listings_[listing].start), pos, ']', path, fault);
    return path;
}

std::size_t HiveOutline::Find(std::string_view path, std::uint64_t hash) const {
    const HiveIndexSlot* hit =
        FindSlot(byPath_, hash, [&](const HiveIndexSlot& s) { return NamesEqual(DecodedPath(s.at), path); });
    return hit ? hit->at : listings_.size();
}

void HiveOutline::AddListing(std::string_view path, std::size_t start) {
    EndListing(start);
    // The end is set to the end of the text for now, which marks the listing as open until
    // EndListing sets the real one.
    listings_.push_back(Listing{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(text_.size()), kEmptySlot});
    const std::uint64_t h = FoldedHash(path);
    std::size_t first = Find(path, h);
    if (first == listings_.size()) {
        // Only first listings have a slot, so the filled slots are the earlier listings less the
        // duplicates: a new path as fifth listing after one duplicate gives 3.
        std::size_t count = listings_.size() - 1 - duplicates_;
        InsertSlot(byPath_, count, HiveIndexSlot{h, static_cast<std::uint32_t>(listings_.size() - 1), 0});
        return;
    }
    // A key listed again: chained to its first listing.
    ++duplicates_;
    while (listings_[first].next != kEmptySlot) first = listings_[first].next;
    listings_[first].next = static_cast<std::uint32_t>(listings_.size() - 1);
}

void HiveOutline::EndListing(std::size_t end) {
    // Acts only on a listing that is still open. Once a bad key line has closed it, a later key
    // line can't stretch it over the lines in between.
    if (!listings_.empty() && listings_.back().end == text_.size() && end < text_.size())
        listings_.back().end = static_cast<std::uint32_t>(end);
}

void HiveOutline::IndexParents() const {
    if (parentsIndexed_) return;
    // Built once, on first need, as the listings no longer change after reading. Only first
    // listings are in byPath_, which is enough because repeats have the same leading parts.
    parentsIndexed_ = true;
    for (const HiveIndexSlot& slot : byPath_) {
        if (slot.at == kEmptySlot) continue;
        const std::string path = DecodedPath(slot.at);
        std::uint64_t h = kHashStart;
        std::size_t length = 0;
        ForEachFoldedByte(path, [&](char c) {
            if (c == '\\' && length > 0 && Below(std::string_view(path).substr(0, length), h) == listings_.size())
                InsertSlot(byParent_, parentCount_, HiveIndexSlot{h, slot.at, static_cast<std::uint32_t>(length)});
            h = HashByte(h, c);
            ++length;
        });
    }
}

std::size_t HiveOutline::Below(std::string_view path, std::uint64_t hash) const {
    const HiveIndexSlot* hit = FindSlot(byParent_, hash, [&](const HiveIndexSlot& s) {
        // The decoded path is a temporary that lives until this statement ends, so the view into
        // it must not be kept. The length test before it saves decoding where it can't match.
        return s.length == path.size() && NamesEqual(std::string_view(DecodedPath(s.at)).substr(0, s.length), path);
    });
    return hit ? hit->at : listings_.size();
}

bool HiveOutline::KeyExists(std::string_view path) const {
    if (path.empty()) return true;
    const std::uint64_t h = FoldedHash(path);
    if (Find(path, h) < listings_.size()) return true;
    IndexParents();
    return Below(path, h) < listings_.size();
}

std::string HiveOutline::SpelledAsStored(std::string_view path) const {
    IndexParents();
    const std::vector<std::pair<std::size_t, std::uint64_t>> parts = LeadingParts(path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string_view part = path.substr(0, it->first);
        std::size_t at = Find(part, it->second);
        if (at == listings_.size()) at = Below(part, it->second);
        if (at < listings_.size()) return DecodedPath(at).substr(0, it->first) + std::string(path.substr(it->first));
    }
    return std::string(path);
}

std::optional<HiveKey> HiveOutline::ReadKey(std::string_view path) const {
    std::size_t at = Find(path, FoldedHash(path));
    if (at == listings_.size()) return std::nullopt;
    // The key's own lines read as a hive of their own: reading is the same, line by line.
    std::string text(kHiveHeader);
    text += '\n';
    // All listings of the key are joined in their order, so the parser merges them into one key
    // just as a full read does.
    for (; at != kEmptySlot; at = listings_[at].next) {
        text.append(text_.substr(listings_[at].start, listings_[at].end - listings_[at].start));
        // The last line of the text may lack its newline, and without one it would run into the
        // next listing.
        if (text.back() != '\n') text += '\n';
    }
    // Faults in these lines are not passed on; a value that can't be read is simply absent from
    // the key.
    HiveReading r = Parser(text).Run();
    if (!r.hive || r.hive->keys.empty()) return std::nullopt;
    return std::move(r.hive->keys.front());
}

std::size_t HiveOutline::Listings(std::string_view path) const {
    std::size_t n = 0;
    // The end mark of a chain is larger than any index, so the one test covers both a missing key
    // and the end of its chain.
    for (std::size_t at = Find(path, FoldedHash(path)); at < listings_.size(); at = listings_[at].next) ++n;
    return n;
}

std::optional<std::pair<std::size_t, std::size_t>> HiveOutline::Lines(std::string_view path) const {
    const std::size_t at = Find(path, FoldedHash(path));
    // A key listed more than once has no single range of lines, so it gives no answer, like a key
    // that is missing.
    if (at == listings_.size() || listings_[at].next != kEmptySlot) return std::nullopt;
    return std::pair<std::size_t, std::size_t>{listings_[at].start, listings_[at].end};
}

// ---- text ----

const char* HiveFaultText(HiveFault fault) {
    switch (fault) {
    case HiveFault::TooLarge: return "file too large";
    case HiveFault::NotAHive: return "not a registry file (bad first line)";
    case HiveFault::NulByte: return "NUL byte";
    case HiveFault::ValueOutsideKey: return "value outside a key";
    case HiveFault::UnexpectedText: return "unexpected text";
    case HiveFault::BadKeyName: return "bad key name";
    case HiveFault::TextAfterKeyName: return "unexpected text after the key name";
    case HiveFault::BadEscape: return "\\x without hex digits";
    case HiveFault::Unterminated: return "unterminated text";
    case HiveFault::EqualsExpected: return "'=' expected";
    case HiveFault::UnknownValueForm: return "unknown value form";
    case HiveFault::BadValueType: return "bad value type";
    case HiveFault::QuoteExpected: return "'\"' expected";
    case HiveFault::TextAfterValue: return "unexpected text after the value";
    case HiveFault::BadDword: return "bad dword";
    case HiveFault::BadHex: return "bad hex data";
    case HiveFault::HexCutShort: return "hex data cut short";
    }
    return "unknown fault";
}

std::string DamageText(const HiveDamage& damage) {
    if (damage.line == 0) return HiveFaultText(damage.fault);
    return "line " + std::to_string(damage.line) + ": " + HiveFaultText(damage.fault);
}

HiveReading ReadHiveText(std::string_view text) {
    if (text.size() > kMaxHiveSize) {
        HiveReading r;
        r.damage.push_back(HiveDamage{0, HiveFault::TooLarge});
        return r;
    }
    // Must go before parsing, or the first line would not equal the header. It is not remembered,
    // so written text has none.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return Parser(text).Run();
}

std::optional<Hive> ParseHive(std::string_view text, std::string* error) {
    HiveReading r = ReadHiveText(text);
    // Accepts no partial result: where ReadHiveText returns what could be read with a list of
    // faults, this gives nothing and reports only the first.
    if (r.Sound()) return std::move(r.hive);
    if (error) *error = DamageText(r.damage.front());
    return std::nullopt;
}

HiveOutline ReadHiveOutline(std::string_view text) {
    HiveOutline outline;
    // Offsets and listing numbers are kept in 32 bits, with the highest value taken as the empty
    // mark.
    if (text.size() > kMaxHiveSize || text.size() >= 0xFFFFFFFFu) {
        outline.damage_.push_back(HiveDamage{0, HiveFault::TooLarge});
        return outline;
    }
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    // Has to be set before the parser runs, because AddListing reads earlier paths back from it.
    // It is the text without the byte order mark, so that the offsets fit.
    outline.text_ = text;
    HiveReading r = Parser(text, &outline).Run();
    outline.isHive_ = r.hive.has_value();
    outline.damage_ = std::move(r.damage);
    return outline;
}

namespace {
void AppendKey(std::string& out, const HiveKey& key) {
    out += '[';
    // A kept spelling is written in place of path, so a change to path shows only if rawPath is
    // cleared as well.
    if (key.rawPath.empty())
        WriteEscaped(out, key.path, ']');
    else
        out += key.rawPath;
    out += ']';
    if (!key.time.empty()) {
        out += ' ';
        out += key.time;
    }
    out += '\n';
    // Comment lines are all written ahead of the values, even those that stood between values when
    // read.
    for (const std::string& line : key.metaLines) {
        out += line;
        out += '\n';
    }
    for (const HiveValue& v : key.values) AppendValue(out, v);
}
}  // namespace

std::string SerializeKey(const HiveKey& key) {
    std::string out;
    AppendKey(out, key);
    return out;
}

std::string TextWithKey(const HiveOutline& hive, const HiveKey& key) {
    // Damaged text is refused with an empty result, since a rewrite could drop the lines that were
    // not understood.
    if (!hive.IsHive() || !hive.Damage().empty()) return {};
    const std::string_view all = hive.Text();
    const std::size_t listings = hive.Listings(key.path);
    std::string text;
    // Replacing lines in place needs a single range and plain newlines, as SerializeKey writes no
    // carriage returns. Otherwise the whole text is read and written anew, which also merges
    // repeated listings.
    if (all.find('\r') != std::string_view::npos || listings > 1) {
        HiveReading whole = ReadHiveText(all);
        if (!whole.Sound()) return {};
        Hive model = std::move(*whole.hive);
        if (HiveKey* k = model.FindKey(key.path))
            *k = key;
        else
            model.keys.push_back(key);
        return SerializeHive(model);
    }
    if (listings == 1) {
        const auto [start, end] = *hive.Lines(key.path);
        // The blank lines that close the key's lines stay, so the next key keeps its distance.
        const std::string_view lines = all.substr(start, end - start);
        // Finds the newline after the last character that is not blank; there is one, because the
        // range starts with the key line. If the value line is followed by one empty line, closing
        // is that single newline.
        const std::size_t lastLine = lines.find('\n', lines.find_last_not_of(" \t\n"));
        const std::string_view closing = lastLine == std::string_view::npos ? std::string_view() : lines.substr(lastLine + 1);
        text.reserve(all.size() + 256);
        text.append(all.substr(0, start)).append(SerializeKey(key)).append(closing).append(all.substr(end));
        return text;
    }
    text.reserve(all.size() + 256);
    // An empty text counts as a hive without keys, so it gets the header first. The new key then
    // goes at the end after one blank line, as SerializeHive would place it.
    text = all.empty() ? std::string(kHiveHeader) : std::string(all);
    if (text.back() != '\n') text += '\n';
    text += '\n';
    text += SerializeKey(key);
    return text;
}

std::string SerializeHive(const Hive& hive) {
    std::string out(kHiveHeader);
    out += '\n';
    for (const std::string& line : hive.preamble) {
        out += line;
        out += '\n';
    }
    for (const HiveKey& key : hive.keys) {
        // The blank line belongs to the layout and not to the model. Reading drops it again, so
        // repeated reading and writing does not pile up blank lines.
        out += '\n';
        AppendKey(out, key);
    }
    return out;
}

}  // namespace kelvane::platform
