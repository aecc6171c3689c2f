#pragma once
// The look-up tables of a hive: the one way its keys are found by path (KeyIndex), for the whole
// model (Hive) and for the outline alike, and the slots of the table a key keeps of its values.
// Open addressing over the hashes of folded names (hive/names.h); a table only holds numbers, and
// asks its owner for a name to confirm a hit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hive/names.h"

namespace kelvane::platform {

// One slot of a table: the hash of a folded name (or of a folded leading part of a key path,
// `length` bytes long) and the entry it was found at.
struct HiveIndexSlot {
    std::uint64_t hash = 0;
    std::uint32_t at = 0xFFFFFFFFu;   // 0xFFFFFFFF: empty
    std::uint32_t length = 0;
};

inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

// Puts slot into the table, which grows so as to stay at most half full; count is its slots in use.
void InsertSlot(std::vector<HiveIndexSlot>& table, std::size_t& count, const HiveIndexSlot& slot);

// The first slot of that hash for which match(slot) holds, or nullptr.
template <typename Match>
const HiveIndexSlot* FindSlot(const std::vector<HiveIndexSlot>& table, std::uint64_t hash, Match&& match) {
    if (table.empty()) return nullptr;
    for (std::size_t i = hash & (table.size() - 1); table[i].at != kEmptySlot; i = (i + 1) & (table.size() - 1))
        if (table[i].hash == hash && match(table[i])) return &table[i];
    return nullptr;
}

// Where a hive's keys are listed, by path and without regard to case. The owner numbers its
// entries (a hive's keys, an outline's listings) and notes each key's first entry with Add; every
// question takes pathOf(n), which gives entry n's path (as a string or a view). It answers which
// entry lists a path, whether a path exists (listed, or a parent of a listed key), and how the
// hive already spells a path's leading names. The parents' table is made when first needed and
// kept up as entries are added; questions may therefore change it: not from two threads at once.
class KeyIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void Clear();
    void Reserve(std::size_t entries);
    // The keys noted.
    std::size_t Size() const { return entries_.size(); }
    // Notes that entry lists the path of this hash.
    void Add(std::uint64_t hash, std::size_t entry);

    // The entry that lists path (the first noted), or kNone.
    template <class PathOf>
    std::size_t Find(std::string_view path, std::uint64_t hash, const PathOf& pathOf) const {
        const HiveIndexSlot* hit =
            FindSlot(byPath_, hash, [&](const HiveIndexSlot& s) { return NamesEqual(pathOf(s.at), path); });
        return hit ? hit->at : kNone;
    }
    template <class PathOf>
    std::size_t Find(std::string_view path, const PathOf& pathOf) const {
        return Find(path, FoldedHash(path), pathOf);
    }

    // True for "" (the root), a listed key, and every parent of a listed key.
    template <class PathOf>
    bool Exists(std::string_view path, const PathOf& pathOf) const {
        if (path.empty()) return true;
        const std::uint64_t h = FoldedHash(path);
        if (Find(path, h, pathOf) != kNone) return true;
        IndexParents(pathOf);   // only when the path is no listed key
        return Below(path, h, pathOf) != kNone;
    }

    // The path with each of its leading names that the hive already holds (listed or as a parent)
    // spelled as the hive spells it: the longest such leading part decides, its spelling taken
    // from the first key that has it.
    template <class PathOf>
    std::string SpelledAsStored(std::string_view path, const PathOf& pathOf) const {
        IndexParents(pathOf);
        const std::vector<std::pair<std::size_t, std::uint64_t>> parts = LeadingParts(path);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            const std::string_view part = path.substr(0, it->first);
            std::size_t at = Find(part, it->second, pathOf);
            if (at == kNone) at = Below(part, it->second, pathOf);
            if (at != kNone) return std::string(pathOf(at)).substr(0, it->first) + std::string(path.substr(it->first));
        }
        return std::string(path);
    }

private:
    // Notes the parents of every key noted since the last call, in the order noted.
    template <class PathOf>
    void IndexParents(const PathOf& pathOf) const {
        for (; parentsIndexed_ < entries_.size(); ++parentsIndexed_) {
            const std::uint32_t entry = entries_[parentsIndexed_];
            const auto& path = pathOf(entry);
            const std::string_view view(path);
            // The hash of every leading part ending before a separator, in one pass.
            std::uint64_t h = kFoldedHashStart;
            std::size_t length = 0;
            ForEachFoldedByte(view, [&](char c) {
                if (c == '\\' && length > 0 && Below(view.substr(0, length), h, pathOf) == kNone)
                    InsertSlot(byParent_, parentCount_, HiveIndexSlot{h, entry, static_cast<std::uint32_t>(length)});
                h = HashFoldedByte(h, c);
                ++length;
            });
        }
    }

    // A key below path (path is one of its parents), or kNone.
    template <class PathOf>
    std::size_t Below(std::string_view path, std::uint64_t hash, const PathOf& pathOf) const {
        const HiveIndexSlot* hit = FindSlot(byParent_, hash, [&](const HiveIndexSlot& s) {
            if (s.length != path.size()) return false;
            const auto& below = pathOf(s.at);
            return NamesEqual(std::string_view(below).substr(0, s.length), path);
        });
        return hit ? hit->at : kNone;
    }

    std::vector<HiveIndexSlot> byPath_;             // the keys noted, by path
    std::vector<std::uint32_t> entries_;            // the keys noted, in that order
    mutable std::vector<HiveIndexSlot> byParent_;   // their parents, by path
    mutable std::size_t parentsIndexed_ = 0;        // the keys of entries_ whose parents are noted
    mutable std::size_t parentCount_ = 0;
};

}  // namespace kelvane::platform
