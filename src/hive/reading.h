#pragma once
// A hive text read into the model, tolerant of damage: a bad line is skipped and listed, the rest
// is read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hive/fault.h"
#include "hive/hive.h"

namespace kelvane::platform {

class HiveOutline;

struct HiveReading {
    std::optional<Hive> hive;          // nullopt: not a hive at all (damage says why)
    std::vector<HiveDamage> damage;    // the bad lines, first ones first (at most 100); empty when sound
    bool Sound() const { return hive && damage.empty(); }
};

// Reads what can be read: a leading UTF-8 byte-order mark is skipped (and not written back), a
// bad line (a value with the lines that continue it; after a bad key line, that key's values)
// is left out and listed. An empty text is an empty hive. Too large or a wrong first line: no hive.
HiveReading ReadHiveText(std::string_view text);
// Strict reading: nullopt unless the text is a sound hive, with "line N: reason" in *error.
std::optional<Hive> ParseHive(std::string_view text, std::string* error);

// A UTF-8 byte-order mark, which a text may start with.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// For the outline (hive/outline.h): reads text (no byte-order mark, within the size limit) line
// by line with the same checks, filling the outline instead of a model; the reading's hive is
// then empty, and nullopt when the text is no hive.
HiveReading ReadHiveLines(std::string_view text, HiveOutline& outline);

}  // namespace kelvane::platform
