#pragma once
// Which rows the command line keeps, and why: the files of installed packages (the window's keep
// mark, with the package named from dpkg's lists), folders (the deletion never removes one; kept
// here so that they are not counted as failures), rows listed without stamps, files below
// protected folders, files an --exclude pattern matches, files younger than --older-than, and
// files a process holds open (named by /proc). A reason found first wins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clean_config.h"
#include "cli/rows.h"

namespace kelvane::cli {

struct KeepRules {
    std::vector<std::string> excludes;            // path wildcards (PathPatternMatches)
    std::optional<std::int64_t> olderThanSeconds;
    AgeBy ageBy = AgeBy::Latest;                  // which time an age is counted from
    std::int64_t nowNs = 0;                       // the time ages are counted from
    // Folders whose files are kept (absolute Linux paths, no trailing '/'), except below the
    // folders the user named (a protected folder named, or one inside it, is cleaned).
    std::vector<std::string> protectedFolders;
    std::vector<std::string> namedFolders;
};

// A file's age by the rule's time: now - that time, held at the int64 limits.
std::int64_t AgeNs(const platform::EntryIdentity& id, AgeBy by, std::int64_t nowNs);

// The protected folder a Linux path lies below ("" when none): the rules' protected folders, less
// those below which the user named a folder that holds the path.
std::string ProtectedFolderOf(const KeepRules& rules, const std::string& linuxPath);

// True when every path below the folder (a Linux path, no trailing '/') matches the pattern: it
// ends with a '*' and matches the folder followed by '/'. Such a folder need not be read.
bool ExcludesWholeFolder(const std::string& pattern, const std::string& folder);

// Gives each row not yet kept its reason, if it has one: Folder, Unverified (listed without its
// stamps), Protected, Excluded, TooNew and, with openFiles, InUse; then names the package of each
// row kept as a package's. A clean leaves files in use to the deletion, whose check knows the file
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


}  // namespace kelvane::cli
