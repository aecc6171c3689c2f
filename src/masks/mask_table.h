#pragma once
// The eight file-type masks: a constant table, walked in table order (the search) or in screen
// order (the settings store). Whether an entry is ticked is asked of the window state, not here.
#include <array>
#include <string_view>

namespace kelvane {

struct MaskEntry {
    int checkBox;                 // 1..8: CheckBox1..CheckBox8, the entry's place in table order
    std::string_view caption;     // text beside the box, blanks included
    int column;                   // 0 left, 1 right
    int row;                      // 1..4, top row first
    int left, top, width, height; // place inside the group box, pixels at 96 dpi
    std::string_view valueName;   // settings value name
    std::string_view pattern;     // search pattern handed to the finder
    bool risky;                   // a mouse press while unticked shows the risk warning first
};

// All entries in table order (CheckBox1 first).
const std::array<MaskEntry, 8>& MaskTable();
// All entries in screen order: down the left column, then down the right one.
const std::array<const MaskEntry*, 8>& MaskScreenOrder();
// The entry of CheckBox<n>, n in 1..8.
const MaskEntry& MaskEntryOf(int checkBox);

// True when the pattern of any of the eight entries matches name (platform::WildcardMatch): the
// names a search can ever list. Fast for the names that cannot match, as it is asked of every path
// the package lists hold.
bool MatchesAnyTableMask(std::string_view name);

}  // namespace kelvane
