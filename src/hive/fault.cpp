/*
 * Puts a fault code into words and, where a line is known, sets its number in front.
 */
#include "hive/fault.h"

namespace kelvane::platform {

// Returns string literals, which live as long as the program, so callers neither free nor copy
// them. The switch has no default, which lets a compiler warn about an enumerator left without
// text; the return behind it serves values outside the enumeration.
const char* HiveFaultText(HiveFault fault) {
    switch (fault) {
    case HiveFault::TooLarge: return "file too large";
    case HiveFault::NotAHive: return "not a registry file (bad first line)";
    case HiveFault::NulByte: return "NUL byte";
    case HiveFault::ValueOutsideKey: return "value outside a key";
    case HiveFault::UnexpectedText: return "unexpected text";
    case HiveFault::BadKeyName: return "bad key name";
    case HiveFault::TextAfterKeyName: return "unexpected text after the key name";
    case HiveFault::BadEscape: return "\\x without hex digits";
    case HiveFault::Unterminated: return "unterminated text";
    case HiveFault::EqualsExpected: return "'=' expected";
    case HiveFault::UnknownValueForm: return "unknown value form";
    case HiveFault::BadValueType: return "bad value type";
    case HiveFault::QuoteExpected: return "'\"' expected";
    case HiveFault::TextAfterValue: return "unexpected text after the value";
    case HiveFault::BadDword: return "bad dword";
    case HiveFault::BadHex: return "bad hex data";
    case HiveFault::HexCutShort: return "hex data cut short";
    }
    return "unknown fault";
}

std::string DamageText(const HiveDamage& damage) {
    if (damage.line == 0) return HiveFaultText(damage.fault);
    return "line " + std::to_string(damage.line) + ": " + HiveFaultText(damage.fault);
}

}  // namespace kelvane::platform
