#pragma once
// A registry hive as text ("WINE REGISTRY Version 2") and in memory: parsing and writing only,
// no file access, so that it can be tested and fuzzed on its own. Reading is tolerant: a bad line
// is skipped and reported, the rest is read. Key names and value lines are written back exactly as
// they were read until they change, so ParseHive(SerializeHive(h)) gives h back and a file in the
// written layout comes back byte for byte. Names compare case-insensitively (ASCII and UTF-8
// letters) and keep their case; look-ups go through hash tables, so reading and finding are
// linear. An outline reads a text without making its model: one key is read, or replaced in the
// text with every other line left as it stood, without the rest.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win_types.h"

namespace kelvane::platform {

inline constexpr std::string_view kHiveHeader = "WINE REGISTRY Version 2";
// Larger hive texts are refused as unreadable rather than read into memory.
inline constexpr std::size_t kMaxHiveSize = 64u * 1024u * 1024u;

struct HiveValue {
    std::string name;      // "" is the key's default value (written "@")
    DWORD type = REG_NONE;
    std::string data;      // the bytes as RegQueryValueExA gives them (strings with their NUL)
    std::string raw;       // the line(s) it was read from, written back as they stand; "" once changed
    // Name, type and data; how the value was written does not count.
    bool operator==(const HiveValue& o) const { return name == o.name && type == o.type && data == o.data; }
};

// One slot of the look-up tables below: the hash of a folded name (or of a folded leading part
// of a key path, `length` bytes long) and the position it was found at. Internal.
struct HiveIndexSlot {
    std::uint64_t hash = 0;
    std::uint32_t at = 0xFFFFFFFFu;   // 0xFFFFFFFF: empty
    std::uint32_t length = 0;
};

class HiveKey {
public:
    HiveKey() = default;
    HiveKey(std::string keyPath, std::string keyTime) : path(std::move(keyPath)), time(std::move(keyTime)) {}

    std::string path;                     // names joined by '\', case as written; never empty
    std::string time;                     // the decimal number after the key line's ']', or ""
    std::vector<std::string> metaLines;   // '#' and ';' lines of the key (#time=...), verbatim
    std::vector<HiveValue> values;        // in file order; change them through SetValue or by appending
    std::string rawPath;                  // the name between the brackets as read, when this program
                                          // would spell it otherwise; "" when made here

    const HiveValue* FindValue(std::string_view name) const;
    // Gives the value of that name (keeping the stored name's case) this type and data, or appends
    // one. False when it already had them: then nothing changed.
    bool SetValue(std::string_view name, DWORD type, std::string data);
    // Path, time, meta lines and values.
    bool operator==(const HiveKey& o) const;

private:
    std::size_t IndexOf(std::string_view name) const;   // values.size() when missing
    // Keys with many values find them through this table (made when first needed, then kept up
    // as values are appended); the others by a scan.
    mutable std::vector<HiveIndexSlot> byName_;
    mutable std::size_t valuesIndexed_ = 0;
};

class Hive {
public:
    std::vector<std::string> preamble;    // lines between the header and the first key, verbatim
    std::vector<HiveKey> keys;            // in file order; grow it through CreateKey (or by appending)

    const HiveKey* FindKey(std::string_view path) const;
    HiveKey* FindKey(std::string_view path);
    // True for "" (the root), a listed key, and every parent of a listed key.
    bool KeyExists(std::string_view path) const;
    // The listed key of that path, appended (with the given time) when not listed yet.
    HiveKey& CreateKey(std::string_view path, std::string_view time);
    // The path with each of its leading names that the hive already holds (listed or as a parent)
    // spelled as the hive spells it, so that a new key does not list its parents in another case.
    std::string SpelledAsStored(std::string_view path) const;
    // Preamble and keys.
    bool operator==(const Hive& o) const { return preamble == o.preamble && keys == o.keys; }

private:
    void IndexKeys() const;
    void IndexParents() const;
    std::size_t Listed(std::string_view path, std::uint64_t hash) const;   // keys.size() when not
    std::size_t Below(std::string_view path, std::uint64_t hash) const;    // a key below path, or keys.size()
    // Hash tables over the folded paths, made when first needed and kept up as keys are appended.
    mutable std::vector<HiveIndexSlot> byPath_;
    mutable std::vector<HiveIndexSlot> byParent_;
    mutable std::size_t keysIndexed_ = 0;
    mutable std::size_t parentsIndexed_ = 0;
    mutable std::size_t parentCount_ = 0;
};

// Why a line, or the whole text, could not be read.
enum class HiveFault : std::uint8_t {
    TooLarge, NotAHive, NulByte, ValueOutsideKey, UnexpectedText, BadKeyName, TextAfterKeyName,
    BadEscape, Unterminated, EqualsExpected, UnknownValueForm, BadValueType, QuoteExpected,
    TextAfterValue, BadDword, BadHex, HexCutShort,
};
// The fault in English, a few words ("bad dword").
const char* HiveFaultText(HiveFault fault);

struct HiveDamage {
    std::size_t line = 0;   // 1-based; 0 when the whole text is to blame
    HiveFault fault = HiveFault::NotAHive;
};

struct HiveReading {
    std::optional<Hive> hive;          // nullopt: not a hive at all (damage says why)
    std::vector<HiveDamage> damage;    // the bad lines, first ones first (at most 100); empty when sound
    bool Sound() const { return hive && damage.empty(); }
};

// A hive text read without making its keys and values: the same check of every line (the same
// damage as ReadHiveText), and where each key is listed, so that one key can be read, and a key's
// lines replaced, without the rest. Views the text it was made from, which must outlive it.
// KeyExists and SpelledAsStored may make its parent index: not from two threads at once.
class HiveOutline {
public:
    // False when the text is no hive at all.
    bool IsHive() const { return isHive_; }
    const std::vector<HiveDamage>& Damage() const { return damage_; }
    // The text read (without a leading byte-order mark).
    std::string_view Text() const { return text_; }
    std::size_t KeyCount() const { return listings_.size() - duplicates_; }

    // As Hive::KeyExists and Hive::SpelledAsStored would answer for the whole hive.
    bool KeyExists(std::string_view path) const;
    std::string SpelledAsStored(std::string_view path) const;
    // The key as ReadHiveText would give it (every listing merged); nullopt when not listed.
    std::optional<HiveKey> ReadKey(std::string_view path) const;
    // How many times the key is listed (a key listed again is still one key).
    std::size_t Listings(std::string_view path) const;
    // The bytes of the key's lines in Text(), from its key line to the next key line (or the
    // end); nullopt when it is not listed, or listed more than once.
    std::optional<std::pair<std::size_t, std::size_t>> Lines(std::string_view path) const;

private:
    friend HiveOutline ReadHiveOutline(std::string_view text);
    friend class HiveOutliner;
    struct Listing {
        std::uint32_t start = 0, end = 0;      // its bytes in text_
        std::uint32_t next = 0xFFFFFFFFu;      // the key's next listing
    };
    std::string DecodedPath(std::size_t listing) const;
    std::size_t Find(std::string_view path, std::uint64_t hash) const;    // first listing, or listings_.size()
    std::size_t Below(std::string_view path, std::uint64_t hash) const;   // a listing below path, or listings_.size()
    void AddListing(std::string_view path, std::size_t start);
    void EndListing(std::size_t end);
    void IndexParents() const;

    std::string_view text_;
    bool isHive_ = false;
    std::vector<HiveDamage> damage_;
    std::vector<Listing> listings_;
    std::size_t duplicates_ = 0;
    std::vector<HiveIndexSlot> byPath_;             // first listings
    mutable std::vector<HiveIndexSlot> byParent_;   // made when first needed
    mutable bool parentsIndexed_ = false;
    mutable std::size_t parentCount_ = 0;
};

// Reads text as ReadHiveText does, keeping only its outline.
HiveOutline ReadHiveOutline(std::string_view text);
// A key's own lines as SerializeHive writes them: its key line, meta lines and values.
std::string SerializeKey(const HiveKey& key);
// The text of the outlined hive with `key` in place of the key of its path (added at the end when
// not listed), every other line as it stood. A key listed more than once, or a text with CR line
// ends, makes the whole text written anew from its model. "" for a hive with damage.
std::string TextWithKey(const HiveOutline& hive, const HiveKey& key);

// Reads what can be read: a leading UTF-8 byte-order mark is skipped (and not written back), a
// bad line (a value with the lines that continue it; after a bad key line, that key's values)
// is left out and listed. An empty text is an empty hive. Too large or a wrong first line: no hive.
HiveReading ReadHiveText(std::string_view text);
// Strict reading: nullopt unless the text is a sound hive, with "line N: reason" in *error.
std::optional<Hive> ParseHive(std::string_view text, std::string* error);
std::string SerializeHive(const Hive& hive);
// "line N: reason" (or the reason alone for the whole text).
std::string DamageText(const HiveDamage& damage);

// Case-insensitive name comparison. Bytes that are not valid UTF-8 compare as themselves.
bool NamesEqual(std::string_view a, std::string_view b);
// The case-folded form used by NamesEqual (equal folds <=> equal names). Folding keeps every
// character's byte length, so a folded path has its separators where the path has them.
std::string FoldName(std::string_view name);

}  // namespace kelvane::platform
