#pragma once
// Windows wildcard matching of long file names (no 8.3 aliases), case-insensitive.
//
//  *      any run of characters, dots included, also none
//  ?      exactly one character; where the name has a dot or has ended, a run of ? matches
//         nothing and never consumes the dot ("a?" matches "a", "x?.txt" matches "x.txt",
//         "a?b" does not match "a.b")
//  .* .?  a dot followed by * or ? also matches the end of the name ("*.*" matches "README",
//         "x.??" matches "x")
//  ends in "."  matches only names without a dot ("*." matches "noext", not "x.txt")
// Case folding: ASCII letters and the letters of UTF-8 encoded text that have a simple upper case;
// '?' counts UTF-8 characters (an invalid byte counts as one character).
#include <string_view>

namespace kelvane::platform {

bool WildcardMatch(std::string_view pattern, std::string_view name);

// Name comparison used to sort folder listings: upper-cased (as above), ties broken by bytes.
// Returns <0, 0, >0.
int CompareNamesUpper(std::string_view a, std::string_view b);

}  // namespace kelvane::platform
