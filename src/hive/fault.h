#pragma once
// Why a hive text, or one of its lines, could not be read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane::platform {

enum class HiveFault : std::uint8_t {
    TooLarge, NotAHive, NulByte, ValueOutsideKey, UnexpectedText, BadKeyName, TextAfterKeyName,
    BadEscape, Unterminated, EqualsExpected, UnknownValueForm, BadValueType, QuoteExpected,
    TextAfterValue, BadDword, BadHex, HexCutShort,
};
// The fault in English, a few words ("bad dword").
const char* HiveFaultText(HiveFault fault);

struct HiveDamage {
    std::size_t line = 0;   // 1-based; 0 when the whole text is to blame
    HiveFault fault = HiveFault::NotAHive;
};
// "line N: reason" (or the reason alone for the whole text).
std::string DamageText(const HiveDamage& damage);

}  // namespace kelvane::platform
