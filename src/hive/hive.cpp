/*
 * Finds and changes the keys of a hive and the values of a key. Both levels keep their entries in
 * a vector and a look-up table of positions beside it, which is brought up to date at the start of
 * a look-up rather than at each append. Callers may therefore append to the vectors directly. Even
 * const look-ups can write to these tables, so threads sharing a hive must take turns.
 */
#include "hive/hive.h"

namespace kelvane::platform {

namespace {

// Keys with more values than this find them through a hash table, fewer by a scan.
constexpr std::size_t kScanLimit = 16;

}  // namespace

std::size_t HiveKey::IndexOf(std::string_view name) const {
    if (values.size() <= kScanLimit) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (NamesEqual(values[i].name, name)) return i;
        return values.size();
    }
    if (valuesIndexed_ > values.size()) {   // values were taken away behind our back: start again
        byName_.clear();
        valuesIndexed_ = 0;
    }
    std::size_t count = valuesIndexed_;
    // Enters only the values appended since the last look-up. With 17 values and an empty table,
    // the first look-up enters positions 0 to 16; the next one enters none.
    for (; valuesIndexed_ < values.size(); ++valuesIndexed_)
        InsertSlot(byName_, count, HiveIndexSlot{FoldedHash(values[valuesIndexed_].name),
                                                 static_cast<std::uint32_t>(valuesIndexed_), 0});
    // Different names can share a hash, so NamesEqual decides.
    const HiveIndexSlot* hit =
        FindSlot(byName_, FoldedHash(name), [&](const HiveIndexSlot& s) { return NamesEqual(values[s.at].name, name); });
    return hit ? hit->at : values.size();
}

// The pointer leads into the vector and is valid only until values grows or shrinks.
const HiveValue* HiveKey::FindValue(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    return i < values.size() ? &values[i] : nullptr;
}

bool HiveKey::SetValue(std::string_view name, DWORD type, std::string data) {
    const std::size_t i = IndexOf(name);
    if (i < values.size()) {
        HiveValue& v = values[i];
        if (v.type == type && v.data == data) return false;
        v.type = type;
        v.data = std::move(data);
        // Without this, the writer would put back the old line instead of the new data.
        v.raw.clear();
        return true;
    }
    values.push_back(HiveValue{std::string(name), type, std::move(data), {}});
    return true;
}

// The order of values counts, but rawPath and the look-up table do not.
bool HiveKey::operator==(const HiveKey& o) const {
    return path == o.path && time == o.time && metaLines == o.metaLines && values == o.values;
}

void Hive::IndexKeys() const {
    if (index_.Size() > keys.size()) index_.Clear();   // keys were taken away behind our back
    for (std::size_t k = index_.Size(); k < keys.size(); ++k) index_.Add(FoldedHash(keys[k].path), k);
}

const HiveKey* Hive::FindKey(std::string_view path) const {
    IndexKeys();
    // The lambda names a reference as its return type; without it, each comparison would copy a
    // path.
    const std::size_t at = index_.Find(path, [this](std::size_t k) -> const std::string& { return PathOf(k); });
    return at != KeyIndex::kNone ? &keys[at] : nullptr;
}

HiveKey* Hive::FindKey(std::string_view path) {
    return const_cast<HiveKey*>(static_cast<const Hive*>(this)->FindKey(path));
}

bool Hive::KeyExists(std::string_view path) const {
    IndexKeys();
    return index_.Exists(path, [this](std::size_t k) -> const std::string& { return PathOf(k); });
}

// A key already listed is returned with its own time and spelling, and the time given is ignored.
// The reference holds until keys next grows.
HiveKey& Hive::CreateKey(std::string_view path, std::string_view time) {
    IndexKeys();
    const std::uint64_t h = FoldedHash(path);
    const std::size_t at = index_.Find(path, h, [this](std::size_t k) -> const std::string& { return PathOf(k); });
    if (at != KeyIndex::kNone) return keys[at];
    keys.emplace_back(std::string(path), std::string(time));
    index_.Add(h, keys.size() - 1);
    return keys.back();
}

std::string Hive::SpelledAsStored(std::string_view path) const {
    IndexKeys();
    return index_.SpelledAsStored(path, [this](std::size_t k) -> const std::string& { return PathOf(k); });
}

}  // namespace kelvane::platform
