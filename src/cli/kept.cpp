#include "cli/kept.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "cli/json.h"
#include "platform/file_holders.h"
#include "platform/package_files.h"

namespace kelvane::cli {

namespace {

// The set character at pattern[i], '\' taking the next one as it is; its value in *c. Returns the
// position after it (pattern.size() when a '\' ends the pattern: no set closes then).
std::size_t SetCharacterAt(std::string_view pattern, std::size_t i, char32_t* c) {
    if (pattern[i] == '\\') {
        if (++i == pattern.size()) return i;
    }
    return i + CharacterAt(pattern, i, c);
}

// Reads the set that opens at pattern[at] ('['): hands each of its ranges to each(low, high) (a
// single character is a range of one), sets *negated and *end (just past its ']'). False when no
// ']' closes it. A '[' followed by ':', '=' or '.' inside it (a class, an equivalence class or a
// collating symbol, all of which need the locale) goes to *fault, as does a backward range.
template <class Each>
bool ReadSet(std::string_view pattern, std::size_t at, bool* negated, std::size_t* end, std::string* fault,
             Each&& each) {
    std::size_t i = at + 1;
    *negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (*negated) ++i;
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) return false;
        if (pattern[i] == ']' && !first) break;
        if (fault && pattern[i] == '[' && i + 1 < pattern.size() &&
            (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.'))
            *fault = "character classes such as [:alpha:] are not taken; name the characters, e.g. [a-zA-Z]";
        char32_t low = 0;
        const std::size_t from = i;
        i = SetCharacterAt(pattern, i, &low);
        if (i >= pattern.size()) return false;
        char32_t high = low;
        if (pattern[i] == '-' && i + 1 < pattern.size() && pattern[i + 1] != ']') {
            i = SetCharacterAt(pattern, i + 1, &high);
            if (i >= pattern.size()) return false;
            if (fault && high < low)
                *fault =
                    "the range " + std::string(pattern.substr(from, i - from)) + " runs backwards and holds nothing";
        }
        each(low, high);
    }
    *end = i + 1;
    return true;
}

// Whether the pattern's element at pattern[p] (anything but '*') matches the character c; *next
// goes past the element.
bool ElementMatches(std::string_view pattern, std::size_t p, char32_t c, std::size_t* next) {
    char32_t literal = 0;
    switch (pattern[p]) {
    case '?': *next = p + 1; return true;
    case '[': {
        bool negated = false;
        bool in = false;
        if (ReadSet(pattern, p, &negated, next, nullptr,
                    [&in, c](char32_t low, char32_t high) { in = in || (low <= c && c <= high); }))
            return in != negated;
        break;   // no ']': the '[' is a character of its own
    }
    case '\\':
        if (p + 1 == pattern.size()) {
            *next = p + 1;
            return false;
        }
        *next = p + 1 + CharacterAt(pattern, p + 1, &literal);
        return literal == c;
    default: break;
    }
    *next = p + CharacterAt(pattern, p, &literal);
    return literal == c;
}

}  // namespace

bool PathPatternMatches(std::string_view pattern, std::string_view path) {
    // Each '*' takes as few characters as it can; on a mismatch the last '*' takes one more. As a
    // '*' matches any run, an earlier '*' never needs to take more than the last one leaves it.
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starS = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            starP = p;
            starS = s;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = CharacterAt(path, s, &c);
        std::size_t next = 0;
        if (p < pattern.size() && ElementMatches(pattern, p, c, &next)) {
            p = next;
            s += length;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        char32_t skipped = 0;
        starS += CharacterAt(path, starS, &skipped);
        s = starS;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string PathPatternFault(std::string_view pattern) {
    std::string fault;
    for (std::size_t p = 0; p < pattern.size() && fault.empty();) {
        if (pattern[p] == '\\') {
            if (p + 1 == pattern.size()) return "it ends in a lone backslash, which matches nothing";
            char32_t c = 0;
            p += 1 + CharacterAt(pattern, p + 1, &c);
        } else if (pattern[p] == '[') {
            bool negated = false;
            std::size_t end = 0;
            p = ReadSet(pattern, p, &negated, &end, &fault, [](char32_t, char32_t) {}) ? end : p + 1;
        } else {
            ++p;
        }
    }
    return fault;
}

bool Excluded(const std::vector<std::string>& patterns, const std::string& linuxPath, std::string* which) {
    for (const std::string& pattern : patterns) {
        if (PathPatternMatches(pattern, linuxPath)) {
            if (which) *which = pattern;
            return true;
        }
    }
    return false;
}

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Time arithmetic in 64-bit nanoseconds, which hold some 292 years each way: an age or a limit
// beyond that stays at the end of the range instead of wrapping to its other end.
std::int64_t SaturatedDifference(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t SaturatedNs(std::int64_t seconds) {
    std::int64_t ns = 0;
    if (!__builtin_mul_overflow(seconds, kNsPerSecond, &ns)) return ns;
    return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Files in use, named with their process. always: keep each row given, named or not.
void NameHolders(Rows& rows, const std::vector<std::size_t>& which, bool always) {
    if (which.empty()) return;
    std::vector<platform::HeldFile> files;
    files.reserve(which.size());
    for (std::size_t i : which) {
        const platform::EntryIdentity& id = rows.Identity(i);
        files.push_back(platform::HeldFile{rows.LinuxPath(i), id.empty() ? 0 : id.inodes.back()});
    }
    const std::vector<platform::FileHolder> holders = platform::FindFileHolders(files);
    for (std::size_t k = 0; k < which.size(); ++k) {
        if (holders[k].pid != 0)
            rows.Keep(which[k], Kept{KeptWhy::InUse, holders[k].command, holders[k].pid, -1});
        else if (always)
            rows.Keep(which[k], Kept{KeptWhy::InUse, {}, 0, -1});
    }
}

// True when path is folder or lies below it (both absolute, no trailing '/').
bool Within(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::int64_t AgeNs(const platform::EntryIdentity& id, AgeBy by, std::int64_t nowNs) {
    std::int64_t since = std::max(id.mtimeNs, id.ctimeNs);
    switch (by) {
    case AgeBy::Latest: break;
    case AgeBy::Modification: since = id.mtimeNs; break;
    case AgeBy::StatusChange: since = id.ctimeNs; break;
    case AgeBy::Access: since = id.atimeNs; break;
    }
    return SaturatedDifference(nowNs, since);
}

std::string ProtectedFolderOf(const KeepRules& rules, const std::string& linuxPath) {
    for (const std::string& folder : rules.protectedFolders) {
        if (!Within(linuxPath, folder)) continue;
        // A folder the user named, inside this one (or this one), that holds the path lifts it.
        bool named = false;
        for (const std::string& place : rules.namedFolders)
            named = named || (Within(place, folder) && Within(linuxPath, place));
        if (!named) return folder;
    }
    return {};
}

bool ExcludesWholeFolder(const std::string& pattern, const std::string& folder) {
    // A pattern that ends with a '*' (not escaped) and matches folder + "/" matches every path
    // below it too: that last '*' takes whatever follows.
    if (pattern.empty() || pattern.back() != '*') return false;
    std::size_t backslashes = 0;
    for (std::size_t i = pattern.size() - 1; i > 0 && pattern[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 != 0) return false;
    return PathPatternMatches(pattern, folder == "/" ? folder : folder + "/");
}

void ApplyKeeps(Rows& rows, const KeepRules& rules, bool openFiles) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows.IsKept(i)) continue;
        const platform::EntryIdentity& id = rows.Identity(i);
        if (id.folder) {
            rows.Keep(i, Kept{KeptWhy::Folder, {}, 0, -1});
            continue;
        }
        // Without its stamps a row cannot be told unchanged; the deletion would refuse it too.
        if (!id.stamped) {
            rows.Keep(i, Kept{KeptWhy::Unverified, {}, 0, -1});
            continue;
        }
        const std::string path = rows.LinuxPath(i);
        if (!rules.protectedFolders.empty()) {
            std::string folder = ProtectedFolderOf(rules, path);
            if (!folder.empty()) {
                rows.Keep(i, Kept{KeptWhy::Protected, std::move(folder), 0, -1});
                continue;
            }
        }
        std::string pattern;
        if (!rules.excludes.empty() && Excluded(rules.excludes, path, &pattern)) {
            rows.Keep(i, Kept{KeptWhy::Excluded, pattern, 0, -1});
            continue;
        }
        if (rules.olderThanSeconds) {
            const std::int64_t age = AgeNs(id, rules.ageBy, rules.nowNs);
            if (age < SaturatedNs(*rules.olderThanSeconds)) {
                rows.Keep(i, Kept{KeptWhy::TooNew, {}, 0, age < 0 ? 0 : age / kNsPerSecond});
                continue;
            }
        }
        if (openFiles) open.push_back(i);
    }
    NameHolders(rows, open, false);

    std::vector<std::size_t> packaged;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Kept& kept = rows.KeptOf(i);
        if (kept.why != KeptWhy::Package || !kept.detail.empty()) continue;
        packaged.push_back(i);
        paths.push_back(rows.LinuxPath(i));
    }
    const std::vector<std::string> owners = platform::PackageFiles::PackagesNaming(paths);
    for (std::size_t k = 0; k < packaged.size(); ++k)
        if (!owners[k].empty()) rows.Keep(packaged[k], Kept{KeptWhy::Package, owners[k], 0, -1});
}

void KeepInUse(Rows& rows, const std::vector<std::size_t>& which) { NameHolders(rows, which, true); }

}  // namespace kelvane::cli
