/*
 * Answers questions about single keys from byte ranges into the hive text, and puts a changed key
 * back into that text. While the lines are read, AddListing opens a range at each good key line
 * and EndListing closes it at the next key line. The index holds only a key's first listing; later
 * ones hang on it through next, in text order. Paths are not stored but decoded from the text
 * again whenever the index has to confirm a hit.
 */
#include "hive/outline.h"

#include "hive/escapes.h"
#include "hive/reading.h"
#include "hive/writing.h"

namespace kelvane::platform {

std::string HiveOutline::DecodedPath(std::size_t listing) const {
    std::string path;
    // Starts past the '['. The fault is not looked at, since the reader adds a listing only after
    // decoding this same path.
    std::size_t pos = 1;
    HiveFault fault{};
    ReadEscaped(text_.substr(listings_[listing].start), pos, ']', path, fault);
    return path;
}

std::size_t HiveOutline::Find(std::string_view path) const {
    return index_.Find(path, [this](std::size_t at) { return DecodedPath(at); });
}

void HiveOutline::AddListing(std::string_view path, std::size_t start) {
    // The listing before must be closed first: EndListing works on the last one, which after the
    // push is the new one.
    EndListing(start);
    // An end at the text's size marks the listing as still open.
    listings_.push_back(Listing{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(text_.size()), kEmptySlot});
    const std::uint64_t h = FoldedHash(path);
    std::size_t first = index_.Find(path, h, [this](std::size_t at) { return DecodedPath(at); });
    if (first == KeyIndex::kNone) {
        index_.Add(h, listings_.size() - 1);
        return;
    }
    // A key listed again: chained to its first listing.
    while (listings_[first].next != kEmptySlot) first = listings_[first].next;
    listings_[first].next = static_cast<std::uint32_t>(listings_.size() - 1);
}

void HiveOutline::EndListing(std::size_t end) {
    // Only an open listing is closed, so a repeated call changes nothing. A key line that cannot
    // be read closes the listing before it too, and later key lines do not stretch that one.
    if (!listings_.empty() && listings_.back().end == text_.size() && end < text_.size())
        listings_.back().end = static_cast<std::uint32_t>(end);
}

bool HiveOutline::KeyExists(std::string_view path) const {
    return index_.Exists(path, [this](std::size_t at) { return DecodedPath(at); });
}

std::string HiveOutline::SpelledAsStored(std::string_view path) const {
    return index_.SpelledAsStored(path, [this](std::size_t at) { return DecodedPath(at); });
}

std::optional<HiveKey> HiveOutline::ReadKey(std::string_view path) const {
    std::size_t at = Find(path);
    if (at == KeyIndex::kNone) return std::nullopt;
    // The key's own lines read as a hive of their own: reading is the same, line by line.
    std::string text(kHiveHeader);
    text += '\n';
    for (; at != kEmptySlot; at = listings_[at].next) {
        text.append(text_.substr(listings_[at].start, listings_[at].end - listings_[at].start));
        // A listing at the end of the text may lack its line end; without one the next key line
        // would run on from it.
        if (text.back() != '\n') text += '\n';
    }
    HiveReading r = ReadHiveText(text);
    if (!r.hive || r.hive->keys.empty()) return std::nullopt;
    return std::move(r.hive->keys.front());
}

std::size_t HiveOutline::Listings(std::string_view path) const {
    std::size_t n = 0;
    // Both kNone and the end mark of a chain lie beyond the listings, so one test covers a key not
    // listed (0) and the end of the chain.
    for (std::size_t at = Find(path); at < listings_.size(); at = listings_[at].next) ++n;
    return n;
}

std::optional<std::pair<std::size_t, std::size_t>> HiveOutline::Lines(std::string_view path) const {
    const std::size_t at = Find(path);
    if (at == KeyIndex::kNone || listings_[at].next != kEmptySlot) return std::nullopt;
    return std::pair<std::size_t, std::size_t>{listings_[at].start, listings_[at].end};
}

HiveOutline ReadHiveOutline(std::string_view text) {
    HiveOutline outline;
    // Offsets are kept in 32 bits.
    if (text.size() > kMaxHiveSize || text.size() >= 0xFFFFFFFFu) {
        outline.damage_.push_back(HiveDamage{0, HiveFault::TooLarge});
        return outline;
    }
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    // Set before the lines are read, and without the mark: AddListing takes ends and paths from
    // text_, and the reader's offsets count from the same first byte.
    outline.text_ = text;
    HiveReading r = ReadHiveLines(text, outline);
    outline.isHive_ = r.hive.has_value();
    outline.damage_ = std::move(r.damage);
    return outline;
}

std::string TextWithKey(const HiveOutline& hive, const HiveKey& key) {
    if (!hive.IsHive() || !hive.Damage().empty()) return {};
    const std::string_view all = hive.Text();
    const std::size_t listings = hive.Listings(key.path);
    std::string text;
    // The reader drops CRs at line ends, and several listings have no single range to replace, so
    // both cases go through the model.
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
        // Finds the end of the last line that is not blank; what follows it is kept. If that line
        // has no line end, nothing follows. The key line itself ensures there is such a line.
        const std::size_t lastLine = lines.find('\n', lines.find_last_not_of(" \t\n"));
        const std::string_view closing = lastLine == std::string_view::npos ? std::string_view() : lines.substr(lastLine + 1);
        text.reserve(all.size() + 256);
        text.append(all.substr(0, start)).append(SerializeKey(key)).append(closing).append(all.substr(end));
        return text;
    }
    text.reserve(all.size() + 256);
    text = all.empty() ? std::string(kHiveHeader) : std::string(all);
    // The first line end closes the last line if it is open; the second sets a blank line before
    // the new key.
    if (text.back() != '\n') text += '\n';
    text += '\n';
    text += SerializeKey(key);
    return text;
}

}  // namespace kelvane::platform
