#include "hive/reading.h"

#include <algorithm>
#include <cstdint>

#include "hive/escapes.h"
#include "hive/outline.h"
#include "hive/writing.h"

namespace kelvane::platform {

namespace {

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

}  // namespace

// The reader's way in to an outline it fills.
class HiveOutliner {
public:
    static void Add(HiveOutline& o, std::string_view path, std::size_t start) { o.AddListing(path, start); }
    static void End(HiveOutline& o, std::size_t end) { o.EndListing(end); }
    static void Reserve(HiveOutline& o, std::size_t keys) {
        o.listings_.reserve(keys);
        o.index_.Reserve(keys);
    }
};

namespace {

// Reads a hive text line by line. With an outline it keeps no keys and no values: it only checks
// every line (finding the same damage) and notes where each key's lines are.
class Parser {
public:
    explicit Parser(std::string_view text, HiveOutline* outline = nullptr) : text_(text), outline_(outline) {
        hasNul_ = text.find('\0') != std::string_view::npos;
        lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view line = text.substr(start, nl - start);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);   // CRLF files; a CR run too, so writing back is stable
            lines_.push_back(line);
            if (!line.empty() && line.front() == '[') ++keyLines_;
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
        if (outline_)
            HiveOutliner::Reserve(*outline_, keyLines_);
        else
            hive.keys.reserve(keyLines_);
        damage_ = &r.damage;
        HiveKey outlined;        // stands for the current key when outlining: never filled
        HiveKey* key = nullptr;
        bool orphans = false;    // values after a key line that could not be read belong nowhere
        for (i_ = 1; i_ < lines_.size(); ++i_) {
            entry_ = i_;
            const std::string_view line = lines_[i_];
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
                if (!key && !orphans && !outline_) hive.preamble.emplace_back(line);
                continue;
            }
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
                if (!key && !orphans && !outline_) DropTrailingBlanks(hive.preamble);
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
        if (damage_->size() < kMaxDamage) damage_->push_back(HiveDamage{entry_ + 1, fault});
        return false;
    }

    std::size_t Offset(std::string_view line) const { return static_cast<std::size_t>(line.data() - text_.data()); }

    // The key line's path into path_ and its time into *time; false (damage noted) when bad.
    bool ReadKeyLine(std::string_view line, std::size_t& pos, std::string_view& time) {
        pos = 1;
        path_.clear();
        HiveFault fault{};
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
            if (digits.empty() || digits.size() > 8) return Fail(HiveFault::BadDword);
            std::uint32_t v = 0;
            for (char c : digits) {
                if (!IsHexDigit(c)) return Fail(HiveFault::BadDword);
                v = v * 16 + static_cast<unsigned>(HexValue(c));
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
        return true;
    }

    // Puts the value just read into the key, with the lines it was read from when this program
    // would write it otherwise.
    void StoreValue(HiveKey& key, std::size_t first, std::string_view line) {
        const std::size_t before = key.values.size();
        key.SetValue(name_, type_, std::move(data_));
        data_ = std::string();
        if (key.values.size() > before) {
            HiveValue& v = key.values.back();
            // A one-line text or dword this program would write alike keeps no copy of its line
            // (most values); any other value keeps the lines as read.
            if (first == i_ && (type_ == REG_DWORD || type_ == REG_SZ || type_ == REG_EXPAND_SZ)) {
                scratch_.clear();
                AppendFormattedValue(scratch_, v);
                if (scratch_.size() == line.size() + 1 && scratch_.compare(0, line.size(), line) == 0) return;
            }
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
        while (n < rest.size() && n < 8 && IsHexDigit(rest[n])) v = v * 16 + static_cast<unsigned>(HexValue(rest[n++]));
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
        std::string& all = hex_;
        all.clear();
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
            for (char c : item) v = v * 16 + static_cast<unsigned>(HexValue(c));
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

HiveReading ReadHiveLines(std::string_view text, HiveOutline& outline) { return Parser(text, &outline).Run(); }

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

}  // namespace kelvane::platform
