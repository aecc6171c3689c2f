/*
 * Writes times as UTC text with nine decimals and passes character reading on to the shared UTF-8
 * code.
 */
#include "cli/json.h"

#include "base/utf8.h"

#include <cstdio>
#include <ctime>

namespace kelvane::cli {

std::size_t CharacterAt(std::string_view s, std::size_t i, char32_t* cp) { return Utf8CharacterAt(s, i, *cp); }

std::string IsoTime(std::int64_t ns) {
    std::int64_t seconds = ns / 1000000000;
    std::int64_t fraction = ns % 1000000000;
    // Division rounds toward zero, so times before 1970 leave a negative fraction: -1 ns becomes
    // second -1 and 999999999 ns, shown as 23:59:59.999999999.
    if (fraction < 0) {
        fraction += 1000000000;
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    if (!::gmtime_r(&t, &tm)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(fraction));
    return text;
}

}  // namespace kelvane::cli
