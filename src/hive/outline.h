#pragma once
// A hive text read without making its keys and values: the same check of every line (the same
// damage as ReadHiveText), and where each key is listed, so that one key can be read, and a key's
// lines replaced with every other line left as it stood, without the rest. The registry reads
// its hives this way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hive/fault.h"
#include "hive/hive.h"
#include "hive/key_index.h"

namespace kelvane::platform {

// Views the text it was made from, which must outlive it. KeyExists and SpelledAsStored may make
// its parent index: not from two threads at once.
class HiveOutline {
public:
    // False when the text is no hive at all.
    bool IsHive() const { return isHive_; }
    const std::vector<HiveDamage>& Damage() const { return damage_; }
    // The text read (without a leading byte-order mark).
    std::string_view Text() const { return text_; }
    std::size_t KeyCount() const { return index_.Size(); }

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
    friend class HiveOutliner;   // the reading fills it (hive/reading.cpp)
    struct Listing {
        std::uint32_t start = 0, end = 0;      // its bytes in text_
        std::uint32_t next = 0xFFFFFFFFu;      // the key's next listing
    };
    // The path of the key line that starts the listing, decoded.
    std::string DecodedPath(std::size_t listing) const;
    std::size_t Find(std::string_view path) const;   // the key's first listing, or KeyIndex::kNone
    void AddListing(std::string_view path, std::size_t start);
    void EndListing(std::size_t end);

    std::string_view text_;
    bool isHive_ = false;
    std::vector<HiveDamage> damage_;
    std::vector<Listing> listings_;
    KeyIndex index_;   // each key's first listing
};

// Reads text as ReadHiveText does, keeping only its outline.
HiveOutline ReadHiveOutline(std::string_view text);
// The text of the outlined hive with `key` in place of the key of its path (added at the end when
// not listed), every other line as it stood. A key listed more than once, or a text with CR line
// ends, makes the whole text written anew from its model. "" for a hive with damage.
std::string TextWithKey(const HiveOutline& hive, const HiveKey& key);

}  // namespace kelvane::platform
