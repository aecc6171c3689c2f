#include "platform/wildcard.h"

#include <QChar>

#include "base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace kelvane::platform {

namespace {

// A byte that does not start a valid UTF-8 sequence stands for itself (base/utf8.h), so that it
// equals only the same byte and never folds.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) { return Utf8CharacterAt(s, i, cp); }

char32_t upper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
    if (cp >= kNotUtf8) return cp;
    return QChar::toUpper(cp);
}

// The upper-cased character at s[i]; its length in bytes goes to len.
char32_t upperAt(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return (b >= 'a' && b <= 'z') ? static_cast<char32_t>(b - ('a' - 'A')) : b;
    }
    char32_t cp = 0;
    len = decode(s, i, cp);
    return upper(cp);
}

// Pattern elements after reading the dots: a '.' followed by '*' or '?', and every dot of a
// trailing run, becomes an optional dot (it matches a dot or the end of the name).
enum class Op : std::uint8_t { Literal, Star, Question, OptionalDot };

bool isOptionalDot(std::string_view p, std::size_t i) {
    if (p[i] != '.') return false;
    if (i + 1 < p.size() && (p[i + 1] == '*' || p[i + 1] == '?')) return true;
    for (std::size_t k = i + 1; k < p.size(); ++k)
        if (p[k] != '.') return false;
    return true;   // part of the trailing run of dots
}

Op opAt(std::string_view p, std::size_t i) {
    switch (p[i]) {
    case '*': return Op::Star;
    case '?': return Op::Question;
    case '.': return isOptionalDot(p, i) ? Op::OptionalDot : Op::Literal;
    default: return Op::Literal;
    }
}

// Matches the elements from pattern position pi against the name from ni up to the next '*'
// (or the pattern's end). Deterministic: '?' and the optional dot never need a choice. On success
// pi and ni are moved past what was matched.
bool matchSegment(std::string_view p, std::size_t& pi, std::string_view n, std::size_t& ni) {
    while (pi < p.size() && p[pi] != '*') {
        switch (opAt(p, pi)) {
        case Op::Question:
            if (ni >= n.size() || n[ni] == '.') {
                // At a dot or the end, the whole run of '?' matches nothing.
                while (pi < p.size() && p[pi] == '?') ++pi;
            } else {
                char32_t cp = 0;
                ni += decode(n, ni, cp);
                ++pi;
            }
            break;
        case Op::OptionalDot:
            if (ni < n.size()) {
                if (n[ni] != '.') return false;
                ++ni;
            }
            ++pi;
            break;
        case Op::Literal: {
            if (ni >= n.size()) return false;
            std::size_t plen = 0;
            std::size_t nlen = 0;
            if (upperAt(p, pi, plen) != upperAt(n, ni, nlen)) return false;
            pi += plen;
            ni += nlen;
            break;
        }
        case Op::Star: break;   // not reached: the loop stops at '*'
        }
    }
    return true;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    // A pattern ending in a dot asks for names without an extension.
    if (pattern.back() == '.' && name.find('.') != std::string_view::npos) return false;

    // The pattern is a run of segments separated by stars. Each segment matches deterministically,
    // and a later star can absorb anything an earlier placement left over, so only the last star
    // ever needs to be retried (at the next character): no exponential backtracking.
    std::size_t pi = 0;
    std::size_t ni = 0;
    if (!matchSegment(pattern, pi, name, ni)) return false;
    if (pi == pattern.size()) return ni == name.size();

    while (true) {
        // pattern[pi] is '*': skip the run of stars.
        while (pi < pattern.size() && pattern[pi] == '*') ++pi;
        if (pi == pattern.size()) return true;
        const std::size_t segStart = pi;
        std::size_t tryAt = ni;
        while (true) {
            std::size_t p = segStart;
            std::size_t q = tryAt;
            if (matchSegment(pattern, p, name, q)) {
                const bool last = p == pattern.size();
                if (!last || q == name.size()) {
                    if (last) return true;
                    pi = p;
                    ni = q;
                    break;
                }
            }
            if (tryAt >= name.size()) return false;
            char32_t cp = 0;
            tryAt += decode(name, tryAt, cp);
        }
    }
}

int CompareNamesUpper(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t la = 0;
        std::size_t lb = 0;
        const char32_t ca = upperAt(a, i, la);
        const char32_t cb = upperAt(b, j, lb);
        if (ca != cb) return ca < cb ? -1 : 1;
        i += la;
        j += lb;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

}  // namespace kelvane::platform
