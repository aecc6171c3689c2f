#pragma once
// The configuration of `list`, `clean` and the weekly clean, for machines set up alike: plain
// "key = value" lines, blank lines and lines starting with '#' ignored. The system's file
// (/etc/kelvane/clean.conf, or $KELVANE_SYSTEM_CONFIG) is read first, then the user's
// ($XDG_CONFIG_HOME/kelvane/clean.conf, else ~/.config/kelvane/clean.conf), whose keys replace the
// system file's (a list too, so a user may empty it). A missing file is no error; a file that
// cannot be read, is not a regular file, is larger than 1 MiB or holds a line that cannot be taken
// is refused whole, naming the file and the line: nothing is read from it silently as "unset".
// The keys (list keys repeat, one value a line; "key =" alone gives an empty list):
//   types = bak, tmp, ~~*      the file types (settings names or masks), commas between
//   folder = /srv/build        a folder to search (absolute)                       list
//   exclude = */keep/*         a path wildcard, as --exclude                       list
//   protect = /etc             a protected folder (absolute)                       list
//   older-than = 7d            keep files younger than this
//   age-by = modification      which time an age is counted from: modification, status-change,
//                              access, or latest (the later of modification and status change)
//   trash = yes                move to the trash instead of deleting (yes or no)
//   purge-after = 30d          empty the program's own trashed files older than this
// A value may be written in double quotes to keep blanks at its ends (\" and \\ inside).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::cli {

enum class AgeBy { Latest, Modification, StatusChange, Access };

// What the files say; a key no file gives is unset.
struct CleanConfig {
    std::optional<std::array<bool, 8>> types;   // by check-box number - 1
    std::optional<std::vector<std::string>> folders;
    std::optional<std::vector<std::string>> excludes;
    std::optional<std::vector<std::string>> protectedFolders;
    std::optional<std::int64_t> olderThanSeconds;
    std::optional<AgeBy> ageBy;
    std::optional<bool> trash;
    std::optional<std::int64_t> purgeAfterSeconds;
};

// Why a file was refused: "FILE:LINE: REASON" (LINE 0 for the file as a whole).
struct ConfigFault {
    std::string file;
    int line = 0;
    std::string reason;
    std::string Text() const;
};

// Takes one file's text into `into` (its keys replace those already there). False, with the
// fault's line and reason, when a line cannot be taken; `into` is then unchanged.
bool ParseCleanConfig(std::string_view text, CleanConfig& into, ConfigFault& fault);

// The two files' paths, as the environment gives them ("" when there is no home for the user's).
std::string SystemConfigPath();
std::string UserConfigPath();

// Reads the system's file, then the user's. False, with the fault, when either is refused.
bool ReadCleanConfig(CleanConfig& out, ConfigFault& fault);

// The word for an AgeBy, as the file and --age-by write it, and back (nullopt: no such word).
const char* AgeByWord(AgeBy by);
std::optional<AgeBy> AgeByFromWord(std::string_view word);

}  // namespace kelvane::cli
