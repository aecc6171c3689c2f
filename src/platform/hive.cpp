#include "platform/hive.h"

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
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = at(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return n;
}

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
    const bool even = (c % 2) == 0;
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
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
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == terminator) return true;
        if (c != '\\') {
            out += c;
            continue;
        }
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

// ---- parsing ----

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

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

constexpr std::size_t kMaxDamage = 100;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Parser {
public:
    explicit Parser(std::string_view text) {
        hasNul_ = text.find('\0') != std::string_view::npos;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view line = text.substr(start, nl - start);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);   // CRLF files; a CR run too, so writing back is stable
            lines_.push_back(line);
            start = nl + 1;
        }
    }

    HiveReading Run() {
        HiveReading r;
        if (lines_.empty()) {
            r.hive.emplace();
            return r;
        }
        if (lines_[0] != kHiveHeader) {
            r.damage.push_back(HiveDamage{1, HiveFault::NotAHive});
            return r;
        }
        Hive& hive = r.hive.emplace();
        damage_ = &r.damage;
        HiveKey* key = nullptr;
        bool orphans = false;   // values after a key line that could not be read belong nowhere
        for (i_ = 1; i_ < lines_.size(); ++i_) {
            entry_ = i_;
            const std::string_view line = lines_[i_];
            if (hasNul_ && line.find('\0') != std::string_view::npos) {
                Fail(HiveFault::NulByte);
                if (line.front() == '[') key = nullptr, orphans = true;
                continue;
            }
            if (TrimLeft(line).empty()) {
                if (!key && !orphans) hive.preamble.emplace_back(line);
                continue;
            }
            const char c = line.front();
            if (c == '#' || c == ';') {
                if (key)
                    key->metaLines.emplace_back(line);
                else if (!orphans)
                    hive.preamble.emplace_back(line);
                continue;
            }
            if (c == '[') {
                if (!key && !orphans) DropTrailingBlanks(hive.preamble);
                key = ParseKeyLine(hive, line);
                orphans = key == nullptr;
                continue;
            }
            if (c == '"' || c == '@') {
                if (key) {
                    ParseValueLine(*key, line);
                } else if (orphans) {
                    HiveKey scratch;   // read only to step over the lines that continue it
                    const auto saved = damage_->size();
                    ParseValueLine(scratch, line);
                    damage_->resize(saved);
                } else {
                    Fail(HiveFault::ValueOutsideKey);
                }
                continue;
            }
            Fail(HiveFault::UnexpectedText);
        }
        if (!key && !orphans) DropTrailingBlanks(hive.preamble);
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
        if (damage_->size() < kMaxDamage) damage_->push_back(HiveDamage{entry_ + 1, fault});
        return false;
    }

    HiveKey* ParseKeyLine(Hive& hive, std::string_view line) {
        std::size_t pos = 1;
        std::string path;
        HiveFault fault{};
        if (!ReadEscaped(line, pos, ']', path, fault)) return Fail(fault), nullptr;
        if (!ValidKeyPath(path)) return Fail(HiveFault::BadKeyName), nullptr;
        const std::string_view rest = TrimRight(TrimLeft(line.substr(pos)));
        if (!AllDigits(rest)) return Fail(HiveFault::TextAfterKeyName), nullptr;
        // A key listed twice is one key, as the registry would merge it.
        if (HiveKey* existing = hive.FindKey(path)) return existing;
        HiveKey& key = hive.CreateKey(path, rest);
        key.rawPath = std::string(line.substr(1, pos - 2));
        return &key;
    }

    bool ParseValueLine(HiveKey& key, std::string_view line) {
        const std::size_t first = i_;
        std::size_t pos = 1;
        std::string name;
        HiveFault fault{};
        if (line[0] == '"' && !ReadEscaped(line, pos, '"', name, fault)) return Fail(fault);
        std::string_view rest = TrimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != '=') return Fail(HiveFault::EqualsExpected);
        rest = TrimLeft(rest.substr(1));

        DWORD type = 0;
        std::string data;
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
            if (digits.empty() || digits.size() > 8) return Fail(HiveFault::BadDword);
            std::uint32_t v = 0;
            for (char c : digits) {
                if (!IsHexDigit(c)) return Fail(HiveFault::BadDword);
                v = v * 16 + HexValue(c);
            }
            type = REG_DWORD;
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
        const std::size_t before = key.values.size();
        key.SetValue(name, type, std::move(data));
        if (key.values.size() > before) {
            std::string& raw = key.values.back().raw;
            raw.assign(lines_[first]);
            for (std::size_t k = first + 1; k <= i_; ++k) {
                raw += '\n';
                raw.append(lines_[k]);
            }
        }
        return true;
    }

    // "N):" with N in hex; rest is left after the colon.
    bool ParseTypeNumber(std::string_view& rest, DWORD& type) {
        std::size_t n = 0;
        std::uint32_t v = 0;
        while (n < rest.size() && n < 8 && IsHexDigit(rest[n])) v = v * 16 + HexValue(rest[n++]);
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
        data += '\0';
        return true;
    }

    // Bytes as two-digit hex numbers separated by commas; a line ending in '\' goes on in the next.
    bool ParseHexList(std::string_view first, std::string& data) {
        std::string all;
        std::string_view part = TrimRight(first);
        while (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            all.append(part);
            // A line that starts a key, a value or a comment is not a continuation: it is read on its own.
            if (i_ + 1 >= lines_.size() || StartsAnEntry(lines_[i_ + 1])) return Fail(HiveFault::HexCutShort);
            part = TrimRight(TrimLeft(lines_[++i_]));
        }
        all.append(part);
        std::string_view s = all;
        if (TrimLeft(s).empty()) return true;
        data.reserve(s.size() / 3 + 1);
        while (true) {
            const std::size_t comma = s.find(',');
            const std::string_view item = TrimRight(TrimLeft(s.substr(0, comma)));
            const bool last = comma == std::string_view::npos;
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
    bool hasNul_ = false;
    std::vector<HiveDamage>* damage_ = nullptr;
};

void AppendValue(std::string& out, const HiveValue& v) {
    if (!v.raw.empty()) {
        out += v.raw;
        out += '\n';
        return;
    }
    std::string line;
    if (v.name.empty()) {
        line = "@=";
    } else {
        line = "\"";
        WriteEscaped(line, v.name, '"');
        line += "\"=";
    }
    const bool text = (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !v.data.empty() && v.data.back() == '\0';
    if (text) {
        if (v.type == REG_EXPAND_SZ) line += "str(2):";
        line += '"';
        WriteEscaped(line, std::string_view(v.data).substr(0, v.data.size() - 1), '"');
        line += '"';
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t x = 0;
        for (int b = 3; b >= 0; --b) x = (x << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(b)]);
        line += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) line += kHexDigits[(x >> shift) & 0xF];
    } else {
        if (v.type == REG_BINARY) {
            line += "hex:";
        } else {
            line += "hex(";
            std::string digits;
            DWORD t = v.type;
            do {
                digits.insert(digits.begin(), kHexDigits[t & 0xF]);
                t >>= 4;
            } while (t != 0);
            line += digits + "):";
        }
        // Long data wrap at about 76 columns, continued after a backslash.
        std::size_t count = line.size();
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            AppendHexByte(line, static_cast<unsigned char>(v.data[i]));
            count += 2;
            if (i + 1 < v.data.size()) {
                line += ',';
                if (++count > 76) {
                    line += "\\\n  ";
                    count = 2;
                }
            }
        }
    }
    out += line;
    out += '\n';
}

}  // namespace

// ---- names ----

std::string FoldName(std::string_view name) {
    std::string out(name);
    std::size_t i = 0;
    // Most names are ASCII: fold those bytes in place until the first that is not.
    for (; i < out.size(); ++i) {
        const char c = out[i];
        if (static_cast<unsigned char>(c) >= 0x80) break;
        if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
    }
    if (i == out.size()) return out;
    out.resize(i);
    while (i < name.size()) {
        std::uint32_t cp = 0;
        const std::size_t n = DecodeUtf8(name, i, cp);
        if (n == 0) {
            out += name[i++];
            continue;
        }
        EncodeUtf8(LowerCase(cp), out);
        i += n;
    }
    return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;   // folding keeps byte lengths
    if (a == b) return true;
    return FoldName(a) == FoldName(b);
}

// ---- the model ----

namespace {
// Keys with more values than this find them through a hash map, fewer by a scan.
constexpr std::size_t kScanLimit = 16;
}  // namespace

std::size_t HiveKey::IndexOf(std::string_view folded) const {
    if (folded_.size() > values.size()) {
        folded_.clear();   // values were taken away behind our back: start again
        byName_.clear();
    }
    for (std::size_t i = folded_.size(); i < values.size(); ++i) {
        folded_.push_back(FoldName(values[i].name));
        if (!byName_.empty()) byName_.emplace(folded_.back(), i);
    }
    if (values.size() > kScanLimit) {
        if (byName_.empty()) {
            byName_.reserve(values.size() * 2);
            for (std::size_t i = 0; i < folded_.size(); ++i) byName_.emplace(folded_[i], i);
        }
        const auto it = byName_.find(std::string(folded));
        return it == byName_.end() ? values.size() : it->second;
    }
    for (std::size_t i = 0; i < folded_.size(); ++i)
        if (folded_[i] == folded) return i;
    return values.size();
}

const HiveValue* HiveKey::FindValue(std::string_view name) const {
    const std::size_t i = IndexOf(FoldName(name));
    return i < values.size() ? &values[i] : nullptr;
}

bool HiveKey::SetValue(std::string_view name, DWORD type, std::string data) {
    std::string folded = FoldName(name);
    const std::size_t i = IndexOf(folded);
    if (i < values.size()) {
        HiveValue& v = values[i];
        if (v.type == type && v.data == data) return false;
        v.type = type;
        v.data = std::move(data);
        v.raw.clear();
        return true;
    }
    values.push_back(HiveValue{std::string(name), type, std::move(data), {}});
    folded_.push_back(std::move(folded));
    if (!byName_.empty()) byName_.emplace(folded_.back(), values.size() - 1);
    return true;
}

bool HiveKey::operator==(const HiveKey& o) const {
    return path == o.path && time == o.time && metaLines == o.metaLines && values == o.values;
}

void Hive::IndexKeys() const {
    if (keysIndexed_ > keys.size()) {
        byPath_.clear();
        byParent_.clear();
        keysIndexed_ = parentsIndexed_ = 0;
    }
    for (; keysIndexed_ < keys.size(); ++keysIndexed_) byPath_.emplace(FoldName(keys[keysIndexed_].path), keysIndexed_);
}

void Hive::IndexParents() const {
    IndexKeys();
    for (; parentsIndexed_ < keys.size(); ++parentsIndexed_) {
        const std::string folded = FoldName(keys[parentsIndexed_].path);
        // Longest parent first; a parent already known has its own parents known too.
        for (std::size_t sep = folded.rfind('\\'); sep != std::string::npos && sep > 0; sep = folded.rfind('\\', sep - 1))
            if (!byParent_.emplace(folded.substr(0, sep), parentsIndexed_).second) break;
    }
}

const HiveKey* Hive::FindKey(std::string_view path) const {
    IndexKeys();
    const auto it = byPath_.find(FoldName(path));
    return it == byPath_.end() ? nullptr : &keys[it->second];
}

HiveKey* Hive::FindKey(std::string_view path) {
    return const_cast<HiveKey*>(static_cast<const Hive*>(this)->FindKey(path));
}

bool Hive::KeyExists(std::string_view path) const {
    if (path.empty()) return true;
    IndexParents();
    const std::string folded = FoldName(path);
    return byPath_.count(folded) != 0 || byParent_.count(folded) != 0;
}

HiveKey& Hive::CreateKey(std::string_view path, std::string_view time) {
    if (HiveKey* k = FindKey(path)) return *k;
    keys.emplace_back(std::string(path), std::string(time));
    IndexKeys();
    return keys.back();
}

std::string Hive::SpelledAsStored(std::string_view path) const {
    if (path.empty()) return {};
    IndexParents();
    const std::string folded = FoldName(path);
    // The longest leading part the hive holds decides; its spelling comes from one key that has it.
    for (std::size_t end = folded.size();;) {
        const std::string part = folded.substr(0, end);
        const auto listed = byPath_.find(part);
        const auto parent = listed == byPath_.end() ? byParent_.find(part) : byParent_.end();
        if (listed != byPath_.end() || parent != byParent_.end()) {
            const std::size_t at = listed != byPath_.end() ? listed->second : parent->second;
            return keys[at].path.substr(0, end) + std::string(path.substr(end));
        }
        const std::size_t sep = folded.rfind('\\', end - 1);
        if (sep == std::string::npos || sep == 0) return std::string(path);
        end = sep;
    }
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
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return Parser(text).Run();
}

std::optional<Hive> ParseHive(std::string_view text, std::string* error) {
    HiveReading r = ReadHiveText(text);
    if (r.Sound()) return std::move(r.hive);
    if (error) *error = DamageText(r.damage.front());
    return std::nullopt;
}

std::string SerializeHive(const Hive& hive) {
    std::string out(kHiveHeader);
    out += '\n';
    for (const std::string& line : hive.preamble) {
        out += line;
        out += '\n';
    }
    for (const HiveKey& key : hive.keys) {
        out += "\n[";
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
        for (const std::string& line : key.metaLines) {
            out += line;
            out += '\n';
        }
        for (const HiveValue& v : key.values) AppendValue(out, v);
    }
    return out;
}

}  // namespace kelvane::platform
