#include "masks/mask_table.h"

#include <stdexcept>

#include "platform/wildcard.h"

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

bool MatchesAnyTableMask(std::string_view name) {
    // A look at the bytes first, that rules out only names no pattern can match. In a name of
    // ASCII bytes alone every character is one byte that folds only onto its own letter, so:
    //  *.bak *.old *.tmp *.chk *._mp *.---  need a name ending in '.' and three characters, the
    //      last one K, D, P or '-' (either case);
    //  *.??~  needs '.', two characters that are not dots, and '~' at the end (a '?' at a dot
    //      or at the end matches nothing, and the '~' after it then has nothing to match);
    //  *.~~*  needs ".~~" somewhere.
    // A name with any other byte (UTF-8, where a character such as the long s folds onto an ASCII
    // letter, or an invalid byte) goes to the wildcard match as it stands.
    bool ascii = true;
    bool tildes = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c == '.' && i + 2 < name.size() && name[i + 1] == '~' && name[i + 2] == '~') tildes = true;
    }
    if (ascii && !tildes) {
        if (name.size() < 4 || name[name.size() - 4] != '.') return false;
        switch (name.back()) {
        case 'k': case 'K': case 'd': case 'D': case 'p': case 'P': case '-': case '~': break;
        default: return false;
        }
    }
    for (const MaskEntry& entry : kTable)
        if (platform::WildcardMatch(entry.pattern, name)) return true;
    return false;
}

}  // namespace kelvane
