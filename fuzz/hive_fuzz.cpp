// Any text is refused with a reason, read with its damage listed (and never written), or read as a
// sound hive that writes out and reads back unchanged; whatever was read is found by its names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_targets.h"
#include "hive/outline.h"
#include "hive/reading.h"
#include "hive/writing.h"

namespace kelvane::fuzz {

namespace {
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "hive property broken: %s\n", what);
    std::abort();
}
}  // namespace

int FuzzHive(const std::uint8_t* data, std::size_t size) {
    using namespace kelvane::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HiveReading reading = ReadHiveText(text);
    std::string error;
    const auto strict = ParseHive(text, &error);
    if (strict.has_value() != reading.Sound()) broken("strict and tolerant reading disagree");
    if (!reading.hive) {
        if (reading.damage.empty() || error.empty()) broken("refused without a reason");
        return 0;
    }
    // What was read, damaged or not, is found by its own names.
    const Hive& hive = *reading.hive;
    for (const auto& key : hive.keys) {
        if (hive.FindKey(key.path) != &key) broken("listed key not found");
        if (!hive.KeyExists(key.path)) broken("listed key does not exist");
        for (std::size_t sep = key.path.find('\\'); sep != std::string::npos; sep = key.path.find('\\', sep + 1))
            if (!hive.KeyExists(key.path.substr(0, sep))) broken("parent of a listed key does not exist");
        for (const auto& value : key.values)
            if (key.FindValue(value.name) != &value) broken("value not found by its own name");
    }
    for (const auto& d : reading.damage)
        if (d.line == 0) broken("a read hive blames the whole text");
    // The outline reads the same: the same damage, the same keys.
    const HiveOutline outline = ReadHiveOutline(text);
    if (!outline.IsHive()) broken("the outline refuses a hive");
    if (outline.Damage().size() != reading.damage.size()) broken("the outline finds other damage");
    for (std::size_t i = 0; i < reading.damage.size(); ++i)
        if (outline.Damage()[i].line != reading.damage[i].line || outline.Damage()[i].fault != reading.damage[i].fault)
            broken("the outline finds other damage");
    if (outline.KeyCount() != hive.keys.size()) broken("the outline counts other keys");
    for (const auto& key : hive.keys) {
        const auto read = outline.ReadKey(key.path);
        if (!read || !(*read == key)) broken("the outline reads a key otherwise");
        if (outline.SpelledAsStored(key.path + "\\New") != hive.SpelledAsStored(key.path + "\\New"))
            broken("the outline spells a new key otherwise");
        for (std::size_t sep = key.path.find('\\'); sep != std::string::npos; sep = key.path.find('\\', sep + 1))
            if (!outline.KeyExists(key.path.substr(0, sep))) broken("the outline misses a parent");
    }
    // A damaged hive is never written.
    if (!reading.damage.empty()) {
        if (!error.empty() && error.rfind("line ", 0) != 0) broken("damage without its line");
        return 0;
    }
    // A key put back into the text, changed, or a new key added: the text reads as the hive
    // with that change, and every other key as it was.
    for (const bool added : {false, true}) {
        if (!added && hive.keys.empty()) continue;
        HiveKey key = added ? HiveKey(outline.SpelledAsStored("Fuzz\\Added"), "1") : hive.keys.front();
        key.SetValue("fuzz", REG_DWORD, std::string("\1\0\0\0", 4));
        const std::string changed = TextWithKey(outline, key);
        Hive expected = hive;
        if (HiveKey* k = expected.FindKey(key.path))
            *k = key;
        else
            expected.keys.push_back(key);
        const auto back = ParseHive(changed, &error);
        if (!back) broken("a text with a changed key is refused");
        if (!(back->keys == expected.keys)) broken("a text with a changed key reads otherwise");
    }

    const std::string written = SerializeHive(hive);
    const auto again = ParseHive(written, &error);
    if (!again) broken("its own output is refused");
    if (!(*again == hive)) broken("round trip changed the hive");
    if (SerializeHive(*again) != written) broken("second write differs");
    return 0;
}

}  // namespace kelvane::fuzz

#ifdef KELVANE_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelvane::fuzz::FuzzHive(data, size);
}
#endif
