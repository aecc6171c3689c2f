#pragma once
// A hive written as text: the header, the preamble, then each key with its meta lines and values.
// What was read and not changed is written as it stood (HiveKey::rawPath, HiveValue::raw).
#include <string>

#include "hive/hive.h"

namespace kelvane::platform {

std::string SerializeHive(const Hive& hive);
// A key's own lines as SerializeHive writes them: its key line, meta lines and values.
std::string SerializeKey(const HiveKey& key);

// The value's line(s) as this program writes them, each ending in '\n' (the reading compares a
// line with it, to keep only lines written otherwise).
void AppendFormattedValue(std::string& out, const HiveValue& v);

}  // namespace kelvane::platform
