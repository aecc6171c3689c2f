// The input is a pattern and a name separated by the first NUL byte. The matcher must not crash
// or hang, and must keep the properties every caller relies on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_targets.h"
#include "platform/wildcard.h"

namespace kelvane::fuzz {

namespace {
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "wildcard property broken: %s\n", what);
    std::abort();
}
// Reduces a comparison result to -1, 0 or 1, so that 7 and -3 count as opposite answers.
int sign(int v) { return (v > 0) - (v < 0); }
// Changes only the bytes a to z; bytes of multibyte characters stay as they are, so the length
// never changes.
std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}
}  // namespace

int FuzzWildcard(const std::uint8_t* data, std::size_t size) {
    using namespace kelvane::platform;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    // Without a NUL, cut is npos: the whole input becomes the pattern and the name is empty. Later
    // NULs stay in the name, so "a*\0b\0c" gives "a*" and "b\0c".
    const std::string_view pattern = all.substr(0, cut);
    const std::string_view name = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    const bool match = WildcardMatch(pattern, name);
    if (WildcardMatch(asciiUpper(pattern), asciiUpper(name)) != match) broken("ASCII case changes the answer");
    if (!name.empty() && !WildcardMatch("*", name)) broken("* refused a name");
    // The name serves as its own pattern below, where a * or ? in it would act as a wildcard.
    const bool literal = std::none_of(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; });
    if (!name.empty() && literal && name.back() != '.' && !WildcardMatch(name, name))
        broken("a name without wildcards does not match itself");

    const int ab = CompareNamesUpper(pattern, name);
    if (sign(ab) != -sign(CompareNamesUpper(name, pattern))) broken("ordering not antisymmetric");
    if (CompareNamesUpper(name, name) != 0) broken("a name differs from itself");
    // Names differing only in case, such as "a" and "A", must still compare nonzero; only
    // identical bytes may tie.
    if ((ab == 0) != (pattern == name)) broken("ties are not broken by bytes");
    return 0;
}

}  // namespace kelvane::fuzz

#ifdef KELVANE_FUZZ_ENTRY
// hive_fuzz.cpp defines this same symbol, so only one of the two files can be built with
// KELVANE_FUZZ_ENTRY per program.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelvane::fuzz::FuzzWildcard(data, size);
}
#endif
