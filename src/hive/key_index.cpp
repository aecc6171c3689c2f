/*
 * Builds the linear-probing tables that FindSlot walks. A filled table's size is a power of two,
 * so a mask picks the first slot, and the slots left empty are what end a probe. Add fills the
 * path table at once; parents wait until a question needs them.
 */
#include "hive/key_index.h"

#include <algorithm>

namespace kelvane::platform {

void InsertSlot(std::vector<HiveIndexSlot>& table, std::size_t& count, const HiveIndexSlot& slot) {
    // Eight slots fit in 16; a ninth gives 18 > 16, so the table doubles to 32 and the used slots
    // are placed again under the new mask.
    if ((count + 1) * 2 > table.size()) {
        std::vector<HiveIndexSlot> old;
        old.swap(table);
        table.assign(std::max<std::size_t>(16, old.size() * 2), HiveIndexSlot{});
        for (const HiveIndexSlot& s : old) {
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

void KeyIndex::Clear() {
    byPath_.clear();
    entries_.clear();
    byParent_.clear();
    parentsIndexed_ = 0;
    parentCount_ = 0;
}

void KeyIndex::Reserve(std::size_t entries) {
    entries_.reserve(entries);
    std::size_t slots = 16;
    while (slots < 2 * entries + 2) slots *= 2;
    // Assigning wipes the table, so it is done only while no key is noted.
    if (byPath_.size() < slots && entries_.empty()) byPath_.assign(slots, HiveIndexSlot{});
}

void KeyIndex::Add(std::uint64_t hash, std::size_t entry) {
    std::size_t count = entries_.size();
    // InsertSlot raises only the local count; the push_back below is what lengthens the real one.
    InsertSlot(byPath_, count, HiveIndexSlot{hash, static_cast<std::uint32_t>(entry), 0});
    entries_.push_back(static_cast<std::uint32_t>(entry));
}

}  // namespace kelvane::platform
