#pragma once
// The command line's words: which command, which places and file types, which rows to keep, how to
// print. One table of options (Options()) gives the parser, every --help text, and what the shell
// completions and the manual page must list (a test holds them to it). Parsed GNU style, as bytes:
// --name VALUE or --name=VALUE, short options alone or together (-0v), "--" ends the options; a
// word that cannot be taken gives one line naming it, and the usage.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clean_config.h"

namespace kelvane::cli {

// The exit codes, as --help and the manual page tell them.
inline constexpr int kExitDone = 0;          // everything done (kept rows, files already gone included)
inline constexpr int kExitNotAll = 1;        // rows not deleted that need a look, folders unreadable, rows left out
inline constexpr int kExitUsage = 2;         // the command line cannot be taken
inline constexpr int kExitUnreadable = 3;    // nothing to search, or input that cannot be read
inline constexpr int kExitStopped = 4;       // stopped by a signal (the rows not reached are left alone)

enum class Command : std::uint8_t { Window, List, Clean, History, Undo, ForgetRecent };
inline constexpr Command kCommands[] = {Command::List, Command::Clean, Command::History, Command::Undo,
                                        Command::ForgetRecent};
const char* CommandWord(Command command);   // "list"; "" for the window

enum class Output : std::uint8_t { Auto, Table, Json, Nul };   // Auto: a table on a terminal, a log otherwise

// What an option's value is, for the parser and the shell completions.
enum class ValueKind : std::uint8_t { None, Drive, Masks, Age, AgeBy, Pattern, File };

struct OptionSpec {
    const char* name;       // the long name, without "--"
    char letter;            // the short name, or 0
    ValueKind value;
    const char* valueName;  // "AGE"; "" without a value
    std::vector<Command> commands;
    const char* help;       // one or more lines, each without its indent
};
// Every option, in the order --help lists them.
const std::vector<OptionSpec>& Options();

struct Invocation {
    Command command = Command::Window;
    bool help = false;
    bool version = false;
    std::vector<std::string> folders;                // list, clean: the folders named, as given
    std::string drive;                               // --drive as given: "" (none), "C:", "/home"
    std::optional<std::array<bool, 8>> masks;        // by check-box number - 1
    std::optional<std::int64_t> olderThanSeconds;
    std::optional<AgeBy> ageBy;
    std::vector<std::string> excludes;               // path wildcards, as given
    Output output = Output::Auto;
    bool verbose = false;                            // every row, also when standard output is no terminal
    std::string plan;                                // clean --plan FILE
    bool dryRun = false;
    bool ignoreOpenFiles = false;                    // clean: delete also where files in use cannot be told
    bool notify = false;                             // clean: a desktop notification when rows need a look
    std::optional<bool> trash;                       // clean: to the trash instead of away
    std::optional<std::int64_t> purgeAfterSeconds;   // clean: purge the program's trashed files this old
    std::string run;                                 // undo: the run to undo ("": the last)
    std::string words;                               // the words as given, joined by blanks ("kelvane clean ...")
};

struct Parsed {
    Invocation invocation;
    std::string error;   // not empty: a usage error, one line (without the program's name)
};

// args: the arguments after the program's name, as bytes.
Parsed ParseArguments(const std::vector<std::string>& args);

// The help text of a command (Command::Window: the program's own), and the short usage that
// follows a usage error.
std::string HelpText(Command command);
std::string UsageText(Command command);
// The GNU form: the program and its version, the copyright and licence, no warranty.
std::string VersionText();

// "7d", "12h", "1w2d", "90m", "30s": seconds, or nothing for a text that is not a duration.
std::optional<std::int64_t> ParseDuration(const std::string& text);

// A mask by its settings value name ("bak", "~~*") or its pattern ("*.bak"), either case: its
// check-box number, or 0.
int MaskByName(const std::string& name);

}  // namespace kelvane::cli
