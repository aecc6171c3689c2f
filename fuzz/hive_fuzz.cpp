// Any text either is refused or parses into a hive that writes out and reads back unchanged.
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
    std::string error;
    const auto hive = ParseHive(text, &error);
    if (!hive) {
        if (error.empty()) broken("refused without a reason");
        return 0;
    }
    const std::string written = SerializeHive(*hive);
    const auto again = ParseHive(written, &error);
    if (!again) broken("its own output is refused");
    if (!(*again == *hive)) broken("round trip changed the hive");
    if (SerializeHive(*again) != written) broken("second write differs");
    for (const auto& key : hive->keys) {
        if (!hive->KeyExists(key.path)) broken("listed key not found");
        for (const auto& value : key.values)
            if (!key.FindValue(value.name)) broken("value not found by its own name");
    }
    return 0;
}

}  // namespace kelvane::fuzz

#ifdef KELVANE_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelvane::fuzz::FuzzHive(data, size);
}
#endif
