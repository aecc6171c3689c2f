#pragma once
// From the words to what a command does: the places to search, the file types, the rules that
// keep rows and how to print, taken from the command line first, then the configuration files,
// then the window's stored ticks (file types only). Whatever cannot be had ends the command here,
// before anything is searched: a Failure with its exit status and one line that says why.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/kept.h"
#include "cli/options.h"

namespace kelvane::cli {

// A failure that ends the command with an exit status and a message.
struct Failure {
    int status;
    std::string message;
};

// A folder searched as a drive is: one file system, links never followed.
struct Place {
    std::string linuxPath;      // absolute, links resolved, no trailing '/' (but "/")
    std::string windowsPath;    // its form on its drive, with a trailing backslash ("D:\u\projects\")
    bool ownFilesOnly = false;  // only this user's files are rows (a shared folder such as /tmp)
    bool named = false;         // named by the user or the configuration, not a default
};

// How the rows are printed.
enum class Style : std::uint8_t {
    Table,   // every row, in columns (a terminal, or --verbose)
    Log,     // a summary first, then only the rows that need a look (a pipe, a file, the journal)
    Json,
    Nul,
};

struct Settings {
    Command command = Command::List;
    std::vector<Place> places;           // none with a plan
    std::string plan;
    std::array<bool, 8> masks{};         // by check-box number - 1; a plan's come with its rows
    KeepRules rules;
    Style style = Style::Table;
    bool journal = false;                // standard output goes to the journal: lines carry priorities
    bool dryRun = false;
    bool ignoreOpenFiles = false;
    bool notify = false;
    std::string words;                                // the command as given, for the run's record
    bool trash = false;                               // to the trash instead of away
    std::optional<std::int64_t> purgeAfterSeconds;    // then purge the program's trashed files this old
    std::vector<std::string> warnings;   // for standard error (patterns that can never match...)
    // The configuration's folders that cannot be searched (gone, on no drive), each a line for
    // standard error; they make the command's status 1, as an unreadable folder does.
    std::vector<std::string> unreachable;
};

// The folders protected when the configuration names none: the system's own.
const std::vector<std::string>& DefaultProtectedFolders();

// The settings a list or clean works with. Throws Failure: the configuration or the stored ticks
// cannot be read (status 3), no file type anywhere (3), a drive or named folder that is no
// folder on a drive (3).
Settings ResolveSettings(const Invocation& inv);

// True when a pattern cannot ever match an absolute path (it starts with a character that is no
// '/' and matches none, or it ends with '/', which no file's path does).
bool PatternNeverMatches(const std::string& pattern);

}  // namespace kelvane::cli
