#include "masks/mask_table.h"

#include <stdexcept>

namespace kelvane {

namespace {

// Captions keep their blanks: the first five begin with one, the last three with the asterisk.
// CheckBox8 shows four hyphens while its pattern and value name have three.
constexpr std::array<MaskEntry, 8> kTable{{
    {1, " *.BAK", 0, 1, 10, 22, 55, 17, "bak", "*.bak", false},
    {2, " *.OLD", 0, 3, 10, 74, 55, 17, "old", "*.old", false},
    {3, " *.TMP", 0, 2, 10, 48, 55, 17, "tmp", "*.tmp", false},
    {4, " *.~~*", 0, 4, 10, 100, 55, 17, "~~*", "*.~~*", true},
    {5, " *.CHK", 1, 2, 72, 50, 57, 15, "chk", "*.chk", false},
    {6, "*._MP", 1, 1, 72, 22, 49, 17, "_mp", "*._mp", true},
    {7, "*.??~", 1, 3, 72, 76, 55, 15, "??~", "*.??~", true},
    {8, "*.----", 1, 4, 72, 102, 55, 15, "---", "*.---", true},
}};

}  // namespace

const std::array<MaskEntry, 8>& MaskTable() { return kTable; }

const std::array<const MaskEntry*, 8>& MaskScreenOrder() {
    static const std::array<const MaskEntry*, 8> order{
        &kTable[0], &kTable[2], &kTable[1], &kTable[3],   // left column, top to bottom
        &kTable[5], &kTable[4], &kTable[6], &kTable[7],   // right column, top to bottom
    };
    return order;
}

const MaskEntry& MaskEntryOf(int checkBox) {
    if (checkBox < 1 || checkBox > 8) throw std::out_of_range("no such mask check box");
    return kTable[static_cast<std::size_t>(checkBox - 1)];
}

}  // namespace kelvane
