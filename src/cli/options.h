#pragma once
// The command line's words: which command, which drive and file types, which rows to keep, how to
// print. Parsed GNU style with QCommandLineParser (--help for each command, --version, "--" ends
// the options); a word that cannot be taken gives one line naming it, and the usage.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::cli {

// The exit codes, as --help and the manual page tell them.
inline constexpr int kExitDone = 0;          // everything done
inline constexpr int kExitNotAll = 1;        // rows not deleted (changed, gone, refused), or stopped
inline constexpr int kExitUsage = 2;         // the command line cannot be taken
inline constexpr int kExitUnreadable = 3;    // the drive, settings, package lists or plan unreadable

enum class Command { Window, List, Clean, ForgetRecent };
enum class Output { Table, Json, Nul };

struct Invocation {
    Command command = Command::Window;
    bool help = false;
    bool version = false;
    std::string drive;                               // as given: "" (C:), "D:", "/home"
    std::optional<std::array<bool, 8>> masks;        // by check-box number - 1; none: the stored ticks
    std::optional<std::int64_t> olderThanSeconds;
    std::vector<std::string> excludes;               // path wildcards, as given
    Output output = Output::Table;
    std::string plan;                                // clean --plan FILE
    bool dryRun = false;
    bool ignoreOpenFiles = false;                    // clean: delete also where files in use cannot be told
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
std::string VersionText();

// "7d", "12h", "1w2d", "90m", "30s": seconds, or nothing for a text that is not a duration.
std::optional<std::int64_t> ParseDuration(const std::string& text);

// A mask by its settings value name ("bak", "~~*") or its pattern ("*.bak"), either case: its
// check-box number, or 0.
int MaskByName(const std::string& name);

}  // namespace kelvane::cli
