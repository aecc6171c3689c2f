#pragma once
// Which rows the command line keeps, and why: the files of installed packages (the window's keep
// mark, with the package named from dpkg's lists), folders (the deletion never removes one; kept
// here so that they are not counted as failures), files an --exclude pattern matches, files newer
// than --older-than, and files a process holds open (named by /proc). A reason found first wins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/rows.h"

namespace kelvane::cli {

struct KeepRules {
    std::vector<std::string> excludes;            // path wildcards (PathPatternMatches)
    std::optional<std::int64_t> olderThanSeconds;
    std::int64_t nowNs = 0;                       // the time ages are counted from
};

// Gives each row not yet kept its reason, if it has one: Folder, Unverified (listed without its
// stamps), Excluded, TooNew and, with openFiles, InUse; then names the package of each row kept as
// a package's. A clean leaves files in use to the deletion, whose check knows the file
// is still the one listed (an inode number alone may be a newer file's).
void ApplyKeeps(Rows& rows, const KeepRules& rules, bool openFiles);

// Rows that the deletion found in use: kept, with the process that holds each (when /proc says).
void KeepInUse(Rows& rows, const std::vector<std::size_t>& which);

// find -path's wildcard over a whole path, by UTF-8 characters whatever the process's locale: *
// any run ('/' too), ? one character, [...] one of a set ([!...] or [^...]: one not in it; a-z a
// range of code points; a ']' first is a member), \ the next character as it is. A byte outside
// valid UTF-8 is one character, equal only to itself; an unclosed '[' is itself.
bool PathPatternMatches(std::string_view pattern, std::string_view path);
// Why an --exclude pattern is refused ("" when it is taken): a lone '\' at the end (it would match
// nothing), a character class such as [:alpha:] (it would need the locale's tables), a range
// that runs backwards (z-a, empty).
std::string PathPatternFault(std::string_view pattern);

// True when one of the patterns matches the Linux path; the first that does in *which.
bool Excluded(const std::vector<std::string>& patterns, const std::string& linuxPath, std::string* which = nullptr);

// The packages that own these Linux paths, from the *.list files of dpkg's admin folder: one
// name per path, "" when no list names it. Read only for the rows a package keeps.
std::vector<std::string> PackagesOwning(const std::vector<std::string>& linuxPaths);

}  // namespace kelvane::cli
