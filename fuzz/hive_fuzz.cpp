// Any text is refused with a reason, read with its damage listed (and never written), or read as a
// sound hive that writes out and reads back unchanged; whatever was read is found by its names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_targets.h"
#include "platform/hive.h"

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
    // A damaged hive is never written.
    if (!reading.damage.empty()) {
        if (!error.empty() && error.rfind("line ", 0) != 0) broken("damage without its line");
        return 0;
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
