/*
 * Turns the words of the command line into an Invocation or an error message, and builds the help,
 * usage and version texts. One option table drives both halves: the parser looks a word up in it
 * by spelling and command, and the help prints the same entries, so the two agree on which command
 * takes what. Parsing runs left to right: leading Qt options are skipped, the command is chosen,
 * then valued options go to Take and flags to Set, which write into the same Invocation. Checks on
 * combinations come last, once the whole line is read. The first problem found ends the parse, so
 * the invocation beside an error may be half filled.
 */
#include "cli/options.h"

#include <algorithm>
#include <limits>

#include "cli/kept.h"
#include "masks/mask_table.h"

namespace kelvane::cli {

namespace {

using C = Command;

// The order here is the order in the help, and a line break in a help text starts a new indented
// line there. Names are also compared as text elsewhere: a new flag needs its own branch in Set,
// which ignores names it does not list, and a second option of kind Age needs to be told apart in
// Take. The second field is the short letter, 0 for none; the letter of "null" is the character
// '0', which is not that zero.
const std::vector<OptionSpec> kOptions = {
    {"drive", 0, ValueKind::Drive, "DRIVE", {C::List, C::Clean},
     "search a whole drive: a letter (C: is /) or a drive's mount point (/home); the\n"
     "default is the places of the configuration, else your own (see PLACES)"},
    {"mask", 0, ValueKind::Masks, "LIST", {C::List, C::Clean},
     "file types, separated by commas: bak, old, tmp, ~~*, chk, _mp, ??~, --- or their\n"
     "masks (*.bak); may be repeated. Default: the configuration's types, else the\n"
     "types ticked in the window (only read)"},
    {"older-than", 0, ValueKind::Age, "AGE", {C::List, C::Clean},
     "keep files younger than AGE: a number and s, m, h, d or w, or several (7d, 1w2d)"},
    {"age-by", 0, ValueKind::AgeBy, "TIME", {C::List, C::Clean},
     "what a file's age is counted from: modification (as find -mtime), status-change,\n"
     "access, or latest (the later of modification and status change; the default)"},
    {"exclude", 0, ValueKind::Pattern, "PATTERN", {C::List, C::Clean},
     "keep files whose Linux path matches PATTERN, a wildcard over the whole path as\n"
     "find -path: * and ? match '/' too, [...] a set ('/home/*/keep/*'); a folder whose\n"
     "every path matches is not even read; may be repeated"},
    {"plan", 0, ValueKind::File, "FILE", {C::Clean},
     "delete the rows of FILE, a plan written by 'kelvane list --json' (rows taken out of\n"
     "it stay), each only while its file is still the one listed; '-' reads standard\n"
     "input. A plan names its places and rows: no FOLDER, --drive or --mask with it"},
    {"dry-run", 0, ValueKind::None, "", {C::Clean},
     "delete nothing; check every row as clean would (still the file listed, not in use)\n"
     "and say what clean would do"},
    {"ignore-open-files", 0, ValueKind::None, "", {C::Clean},
     "where no file lease can be had at all, delete without telling files in use; without\n"
     "it such a clean deletes nothing (status 3)"},
    {"notify", 0, ValueKind::None, "", {C::Clean},
     "when rows need a look, say so in a desktop notification too (the weekly clean)"},
    {"trash", 0, ValueKind::None, "", {C::Clean},
     "move each file to the desktop's trash of its own file system instead of deleting it,\n"
     "after the same checks; 'kelvane undo' puts a run's files back. A file whose file\n"
     "system has no trash that may be used stays ('no trash on this file system')"},
    {"purge-after", 0, ValueKind::Age, "AGE", {C::Clean},
     "after the clean, empty from the trash the files that the program's own runs of more\n"
     "than AGE ago put there, while they are still those files; nothing else is touched"},
    {"json", 0, ValueKind::None, "", {C::List, C::Clean},
     "print one JSON document (docs/json.md): list, a plan that clean --plan takes;\n"
     "clean, the report with each row's outcome"},
    {"null", '0', ValueKind::None, "", {C::List, C::Clean},
     "print only the paths to delete (clean: deleted), each followed by a NUL byte"},
    {"verbose", 'v', ValueKind::None, "", {C::List, C::Clean},
     "print every row, also when standard output is not a terminal"},
    {"help", 'h', ValueKind::None, "", {C::Window, C::List, C::Clean, C::History, C::Undo, C::ForgetRecent},
     "show this text and exit"},
    {"version", 0, ValueKind::None, "", {C::Window}, "show the version and exit"},
};

// Like the blocks after it, this text is wrapped by hand and ends with a line break, so HelpText
// adds just one more to get a blank line between blocks. List and clean print this one; the exit
// statuses also go into the general help, and the environment only there.
const char* const kPlacesHelp =
    "Places: the FOLDERs given, else the drive of --drive, else the folders of the\n"
    "configuration, else your own places: your home, and your own files in /tmp and\n"
    "/var/tmp. Each is searched as a drive is: one file system, links never followed.\n"
    "Files below protected folders (/etc, /boot, /usr, /var/lib, /var/backups and the like,\n"
    "or the configuration's list) are kept unless a FOLDER or the configuration names them.\n";

const char* const kKeptHelp =
    "Kept files are never deleted and each says why: files an installed package owns,\n"
    "files in use (or whose use cannot be told), files below protected folders, files an\n"
    "--exclude pattern matches, files younger than --older-than, rows listed without the\n"
    "stamps that would show a change.\n";

const char* const kOutputHelp =
    "On a terminal the rows come as a table with a total. Otherwise (a pipe, a log, the\n"
    "journal) a summary comes first, then only the rows that need a look, unless --verbose\n"
    "or --json; under systemd each line carries its journal priority. Progress goes to\n"
    "standard error only when that is a terminal. Ctrl+C stops between files and still\n"
    "says what was done.\n";

const char* const kConfigurationHelp =
    "Configuration: /etc/kelvane/clean.conf, then ~/.config/kelvane/clean.conf, whose keys\n"
    "replace the first's: types, folder, exclude, protect, older-than, age-by (see kelvane(1)).\n"
    "The command line's words come before both. A file that cannot be taken is refused\n"
    "with its line (status 3).\n";

const char* const kExitHelp =
    "Exit status:\n"
    "  0  everything done (kept files, and files already gone, count as done)\n"
    "  1  some rows were not deleted and need a look (changed since listed, replaced,\n"
    "     refused, their use cannot be told), folders could not be read, or entries too\n"
    "     deep to list were left out\n"
    "  2  the command line cannot be taken\n"
    "  3  nothing to search (no file type anywhere), or the configuration, the settings, a\n"
    "     place, the package lists or the plan cannot be read, or files in use cannot be\n"
    "     told; nothing was deleted\n"
    "  4  stopped by a signal; the rows not reached are left alone\n";

const char* const kEnvironmentHelp =
    "Environment:\n"
    "  KELVANE_PREFIX  folder of the settings hives system.reg and user.reg\n"
    "                  (default $XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane)\n"
    "  KELVANE_DRIVES  drive letters instead of the mount table, entries separated by ';':\n"
    "                  LETTER=FOLDER[:TYPE[:LABEL[:SOURCE]]], TYPE one of fixed (default),\n"
    "                  removable, cdrom, ram, network; SOURCE is a network drive's path.\n"
    "                  Example: 'C=/srv/data;D=/media/usb:removable:STICK'\n";

// Changes ASCII letters only and asks no locale, so the bytes of a UTF-8 character pass through
// unchanged.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Narrows the half-open range [a, b) from both ends. For a text of blanks alone the first loop
// brings a up to b, the second then has nothing to do, and the result is empty.
std::string Trimmed(const std::string& text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// An option that exists for another command counts as absent here: --plan after list is reported
// as an unknown option, since its entry names clean alone.
bool For(const OptionSpec& o, Command command) {
    return std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// The options --help lists for a command, each with its lines indented under the first.
std::string OptionsHelp(Command command) {
    std::string text = "Options:\n";
    for (const OptionSpec& o : kOptions) {
        if (!For(o, command)) continue;
        std::string head = "  ";
        // The four spaces stand in for "-v, ", so that the long names line up whether or not there
        // is a letter.
        head += o.letter ? std::string("-") + o.letter + ", " : std::string("    ");
        head += std::string("--") + o.name;
        if (o.value != ValueKind::None) head += std::string(" ") + o.valueName;
        // Help texts start at this column. "  -v, --verbose" is 15 characters and gets 10 spaces;
        // "      --ignore-open-files" is 25, so its help starts on the next line. The test below
        // lets through heads of at most 23 characters, which leaves two spaces or more and keeps
        // the unsigned subtraction from wrapping.
        constexpr std::size_t kColumn = 25;
        std::string_view help = o.help;
        bool first = true;
        // The test of first lets an option with an empty help text still print its head once.
        while (!help.empty() || first) {
            // find gives npos on the last line, which min turns into the rest of the text.
            const std::size_t end = std::min(help.find('\n'), help.size());
            if (first) {
                text += head.size() + 1 < kColumn ? head + std::string(kColumn - head.size(), ' ')
                                                  : head + "\n" + std::string(kColumn, ' ');
            } else {
                text += std::string(kColumn, ' ');
            }
            text.append(help.substr(0, end));
            text += '\n';
            // The last line may have no line break after it; without min the prefix would reach
            // one past the end, which remove_prefix does not allow.
            help.remove_prefix(std::min(end + 1, help.size()));
            first = false;
        }
    }
    return text;
}

// Qt's own window options, taken (and handed to the toolkit) when no command is given.
struct QtOption {
    const char* name;
    bool takesValue;
};
// Names stand without dashes because QtOptionSpan strips one or two before comparing. The flag
// says whether a value follows, and so whether the next argument is skipped as well.
constexpr QtOption kQtOptions[] = {
    {"platform", true},    {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},  {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},     {"display", true},            {"geometry", true},      {"style", true},
    {"stylesheet", true},  {"name", true},               {"title", true},         {"visual", true},
    {"reverse", false},    {"widgetcount", false},       {"nograb", false},       {"dograb", false},
    {"sync", false},
};

// How many arguments a Qt option at args[i] spans (0: it is none).
std::size_t QtOptionSpan(const std::vector<std::string>& args, std::size_t i) {
    const std::string& a = args[i];
    // A lone "-" is no option, and the length check also makes a[1] below readable.
    if (a.size() < 2 || a[0] != '-') return 0;
    // Both -style and --style are taken. The word "--" leaves an empty name, which matches no
    // entry, so it is left to the main parser.
    std::string word = a.substr(a[1] == '-' ? 2 : 1);
    const std::size_t eq = word.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) word.resize(eq);
    for (const QtOption& o : kQtOptions) {
        if (word != o.name) continue;
        // A flag with a value attached, such as -sync=1, is not taken as Qt's; the main parser
        // then refuses it as unknown.
        if (!o.takesValue) return inlineValue ? 0 : 1;
        if (inlineValue) return 1;
        // With -style as the last word there is no value to take. The span of 0 hands the word to
        // the main parser, which answers "unknown option '-style'".
        return i + 1 < args.size() ? 2 : 0;
    }
    return 0;
}

// One option's value taken into the invocation; "" when taken, else why not.
std::string Take(const OptionSpec& o, const std::string& value, Invocation& inv) {
    const std::string flag = std::string("--") + o.name;
    switch (o.value) {
    // Flags go through Set instead, and ParseArguments does not call Take for them.
    case ValueKind::None: break;
    case ValueKind::Drive: {
        const std::string& d = value;
        const bool letter = (d.size() == 1 || (d.size() == 2 && d[1] == ':') ||
                             (d.size() == 3 && d[1] == ':' && (d[2] == '\\' || d[2] == '/'))) &&
                            ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z'));
        if (!letter && (d.empty() || d[0] != '/'))
            return "bad drive '" + d + "' for --drive (a letter such as D: or a mount point such as /home)";
        inv.drive = d;
        return {};
    }
    case ValueKind::Masks: {
        // Starting from the types already chosen makes repeated --mask options add up: --mask bak
        // --mask old ticks both. The invocation is written only after the whole list is good.
        std::array<bool, 8> ticked = inv.masks ? *inv.masks : std::array<bool, 8>{};
        bool any = false;
        std::size_t from = 0;
        // The end itself is a valid start: from reaches size() after a trailing comma and goes one
        // past it after the last name, which ends the loop. "bak,,tmp" starts at 0, 4 and 5, then
        // stops at 9; the empty name at 4 is skipped.
        while (from <= value.size()) {
            std::size_t comma = value.find(',', from);
            if (comma == std::string::npos) comma = value.size();
            const std::string name = Trimmed(value.substr(from, comma - from));
            from = comma + 1;
            if (name.empty()) continue;
            // Boxes count from 1 and 0 means no match, hence the subtraction below. The array has
            // eight places, so the mask table must keep its box numbers within 1 to 8.
            const int box = MaskByName(name);
            if (box == 0)
                return "unknown file type '" + name +
                       "' for --mask (bak, old, tmp, ~~*, chk, _mp, ??~, --- or a mask such as *.bak)";
            ticked[static_cast<std::size_t>(box - 1)] = true;
            any = true;
        }
        // Reached for an empty value or one of commas and blanks. Taking it would set inv.masks
        // with nothing ticked, which differs from --mask not being given.
        if (!any) return "no file type given to --mask";
        inv.masks = ticked;
        return {};
    }
    case ValueKind::Age: {
        // Two options share this kind, and the name picks the field. It is a reference, so the
        // assignment below writes into the invocation, and a bad age leaves that field empty
        // beside the error.
        std::optional<std::int64_t>& age = o.name == std::string_view("purge-after") ? inv.purgeAfterSeconds
                                                                                       : inv.olderThanSeconds;
        age = ParseDuration(value);
        if (!age) return "bad age '" + value + "' for " + flag + " (a number and s, m, h, d or w: 7d, 12h, 1w2d)";
        return {};
    }
    case ValueKind::AgeBy: {
        inv.ageBy = AgeByFromWord(value);
        if (!inv.ageBy) return "bad time '" + value + "' for --age-by (modification, status-change, access or latest)";
        return {};
    }
    case ValueKind::Pattern: {
        if (value.empty()) return "empty pattern for --exclude";
        // Checked while parsing, so that a pattern that cannot work stops the run with a message
        // instead of quietly keeping nothing. Patterns are collected in the order given.
        const std::string fault = PathPatternFault(value);
        if (!fault.empty()) return "bad pattern '" + value + "' for --exclude: " + fault;
        inv.excludes.push_back(value);
        return {};
    }
    case ValueKind::File: {
        // An empty plan name is how the checks in ParseArguments recognise that no plan was given,
        // so an empty value has to be refused. The word "-" passes as it is and stands for
        // standard input.
        if (value.empty()) return "empty file name for --plan";
        inv.plan = value;
        return {};
    }
    }
    return {};
}

// A flag (an option without a value) set in the invocation.
void Set(const OptionSpec& o, Invocation& inv) {
    // Both output forms write the same field and the later one wins; ParseArguments therefore
    // remembers separately that each was seen.
    const std::string_view name = o.name;
    if (name == "help") inv.help = true;
    else if (name == "version") inv.version = true;
    else if (name == "dry-run") inv.dryRun = true;
    else if (name == "ignore-open-files") inv.ignoreOpenFiles = true;
    else if (name == "notify") inv.notify = true;
    else if (name == "trash") inv.trash = true;
    else if (name == "verbose") inv.verbose = true;
    else if (name == "json") inv.output = Output::Json;
    else if (name == "null") inv.output = Output::Nul;
}

}  // namespace

// The words differ from one another, which ParseArguments relies on when it compares its first
// word with each. The window has no word and gives an empty string.
const char* CommandWord(Command command) {
    switch (command) {
    case Command::List: return "list";
    case Command::Clean: return "clean";
    case Command::History: return "history";
    case Command::Undo: return "undo";
    case Command::ForgetRecent: return "forget-recent";
    case Command::Window: break;
    }
    return "";
}

const std::vector<OptionSpec>& Options() { return kOptions; }

// Compares without regard to ASCII case or outer blanks, against both the value name and the
// pattern of each table row, so either spelling leads to the same box. The first matching row
// wins; 0 means none.
int MaskByName(const std::string& name) {
    const std::string wanted = Lower(Trimmed(name));
    for (const MaskEntry& entry : MaskTable())
        if (wanted == Lower(std::string(entry.valueName)) || wanted == Lower(std::string(entry.pattern)))
            return entry.checkBox;
    return 0;
}

// Adds up pairs of a number and a unit: "1w2d" is 604800 + 172800 = 777600 seconds. Units may come
// in any order and may repeat, and "0d" gives 0. Signs, blanks and capital units are refused, as
// is an empty text.
std::optional<std::int64_t> ParseDuration(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::int64_t total = 0;
    std::size_t i = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    while (i < text.size()) {
        std::int64_t number = 0;
        const std::size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Below this bound number * 10 + 9 still fits, so no digit added next can overflow,
            // whatever it is.
            if (number > (kMax - 9) / 10) return std::nullopt;
            number = number * 10 + (text[i] - '0');
        }
        // The first test catches a unit without a number ("d"), the second a number without a unit
        // ("7", or the 3 of "7d3"). The second also keeps the read of text[i] below inside the
        // text.
        if (i == start || i == text.size()) return std::nullopt;   // a number, then its unit
        std::int64_t unit = 0;
        switch (text[i++]) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        default: return std::nullopt;
        }
        // Dividing the room that is left avoids computing a product that might overflow. When
        // number is at most (kMax - total) / unit, both the product and the new total fit.
        if (number > (kMax - total) / unit) return std::nullopt;
        total += number * unit;
    }
    return total;
}

std::string VersionText() {
    return "kelvane (Kelvane) 1.12.0\n"
           "Copyright (C) 2026 the Kelvane developers.\n"
           "License MIT (Expat): <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The window returns early because it has no word to put into the line. History and forget-recent
// show no arguments, undo its optional RUN, and the remaining two the options and folders.
std::string UsageText(Command command) {
    if (command == Command::Window)
        return "Usage: kelvane [list | clean | history | undo | forget-recent] [OPTIONS]\n"
               "Try 'kelvane --help' for more information.\n";
    const std::string word = CommandWord(command);
    const std::string args = command == Command::ForgetRecent || command == Command::History ? ""
                             : command == Command::Undo                                        ? " [RUN]"
                                                                                               : " [OPTIONS] [FOLDER...]";
    return "Usage: kelvane " + word + args + "\nTry 'kelvane " + word + " --help' for more information.\n";
}

// The window, history, undo and forget-recent finish their own text and return. List and clean set
// only their opening and break, to share the blocks after the switch; a new command that breaks
// gets those blocks too, with the exit statuses of a clean.
std::string HelpText(Command command) {
    std::string text;
    switch (command) {
    case Command::Window:
        text = "Usage: kelvane [list | clean | history | undo | forget-recent] [OPTIONS]\n"
               "\n"
               "Finds temporary and backup files (*.bak, *.tmp and six more kinds), lists them, and\n"
               "deletes every listed file not marked to keep. Also empties the desktop's list of\n"
               "recently used documents. Without a command it opens its window, which speaks Russian\n"
               "and needs a graphical session; the commands need none.\n"
               "\n"
               "Commands:\n"
               "  list           search and print the files found; deletes nothing\n"
               "  clean          search (or take a plan) and delete the files found, except the\n"
               "                 kept ones\n"
               "  history        list the runs of clean, and what of each is still in the trash\n"
               "  undo [RUN]     put a run's files back from the trash (the last run's by default)\n"
               "  forget-recent  empty the desktop's list of recently used documents\n"
               "'kelvane COMMAND --help' shows the options of a command.\n"
               "\n";
        text += OptionsHelp(command);
        text += "Without a command, Qt's window options (-platform NAME, -display NAME, -style NAME...)\n"
                "are taken too.\n\n";
        text += kExitHelp;
        text += "\n";
        text += kEnvironmentHelp;
        text += "\nSee kelvane(1) for the details.\n";
        return text;
    case Command::List:
        text = "Usage: kelvane list [OPTIONS] [FOLDER...]\n"
               "\n"
               "Searches the places for the chosen file types as the window's search does (the same\n"
               "masks and walk: the same rows in the same order) and prints the rows, each with what\n"
               "clean would do with it, its size and Linux path and, for a kept file, why it is kept.\n"
               "Deletes nothing.\n"
               "\n";
        break;
    case Command::Clean:
        text = "Usage: kelvane clean [OPTIONS] [FOLDER...]\n"
               "\n"
               "Searches the places as 'kelvane list' does, then deletes every row but the kept ones,\n"
               "and says what became of each and how much space was freed. A file is deleted only\n"
               "while it is still the one listed and nothing else has it open; folders, links'\n"
               "targets and special files never go.\n"
               "\n";
        break;
    case Command::History:
        text = "Usage: kelvane history\n"
               "\n"
               "Lists the runs of clean, the window's deletions among them, from the records kept in\n"
               "$XDG_STATE_HOME/kelvane/runs (else ~/.local/state/kelvane/runs): when each ended,\n"
               "what it found, deleted and left, the space it freed, and for a run in the trash mode\n"
               "how many of its files are still in the trash (those 'kelvane undo RUN' puts back).\n"
               "\n";
        text += OptionsHelp(command);
        text += "\nExit status: 0 done; 2 the command line cannot be taken; 3 a record cannot be read.\n";
        return text;
    case Command::Undo:
        text = "Usage: kelvane undo [RUN]\n"
               "\n"
               "Puts every file that the run RUN (an id that 'kelvane history' shows; the last run by\n"
               "default) moved to the trash back where it was: each only while it is still the file\n"
               "put in the trash and nothing has taken its place, else it is left in the trash and\n"
               "said why. Content, mode, times and owner come back as they were. A file that another\n"
               "program put back or emptied from the trash is said, and is no fault.\n"
               "\n";
        text += OptionsHelp(command);
        text += "\nExit status: 0 every file that could come back did; 1 some were left in the trash;\n"
                "2 the command line cannot be taken; 3 no such run.\n";
        return text;
    case Command::ForgetRecent:
        text = "Usage: kelvane forget-recent\n"
               "\n"
               "Empties the desktop's list of recently used documents, as the window's Documents\n"
               "button does: the links in ~/.local/share/RecentDocuments (or the folder that the\n"
               "user's settings name), GTK's ~/.local/share/recently-used.xbel and, when it runs, the\n"
               "recent documents that KDE's activity manager keeps. Files in use stay.\n"
               "\n";
        text += OptionsHelp(command);
        text += "\n"
                "Exit status: 0 everything there was is gone; 1 something stayed (a document in use\n"
                "or read-only, a folder or list that is a link or cannot be written, an activity\n"
                "manager that did not answer or refused) or the settings name no folder; 2 the\n"
                "command line cannot be taken; 3 the user's settings cannot be read.\n";
        return text;
    }
    // Only list and clean arrive here.
    text += OptionsHelp(command);
    text += "\n";
    text += kPlacesHelp;
    text += "\n";
    text += kKeptHelp;
    text += "\n";
    text += kOutputHelp;
    text += "\n";
    text += kConfigurationHelp;
    text += "\n";
    text += kExitHelp;
    return text;
}

// An empty error in the result means success. The arguments are taken without the program's own
// name, which is put in front of words by hand.
Parsed ParseArguments(const std::vector<std::string>& args) {
    Parsed out;
    Invocation& inv = out.invocation;
    inv.words = "kelvane";
    // Joined by single spaces without quoting: the one argument "/a b" reads here just like the
    // two arguments "/a" and "b".
    for (const std::string& a : args) inv.words += " " + a;
    // Only Qt's window options: the window.
    std::size_t i = 0;
    while (i < args.size()) {
        const std::size_t span = QtOptionSpan(args, i);
        if (span == 0) break;
        i += span;
    }
    // Also true when there are no arguments at all. The command then keeps the default it has in
    // Invocation.
    if (i == args.size()) return out;

    const std::string& first = args[i];
    bool isCommand = false;
    for (Command c : kCommands) {
        if (first != CommandWord(c)) continue;
        // Here i is above 0 only when Qt options were skipped. They belong to the window, so
        // "-style fusion list" is refused rather than run with the style ignored.
        if (i > 0) {
            out.error = "the command '" + first + "' comes first, before any option";
            return out;
        }
        inv.command = c;
        isCommand = true;
        // Steps past the command word. The loop may safely go on, because first still refers to
        // that word and no other command has the same one.
        ++i;
    }
    // A first word that starts with '-' goes on to the option loop without a command, which is how
    // --help and --version work alone.
    if (!isCommand && (first.empty() || first[0] != '-')) {
        out.error = "unknown command '" + first + "'";
        return out;
    }

    bool optionsEnd = false;
    std::vector<std::string> positional;
    bool json = false;   // --json given
    bool nul = false;    // -0 given
    // Called for long and short flags alike, so "--json -0" is caught as well as "--json --null".
    // Valued options need no note.
    const auto note = [&json, &nul](const OptionSpec& o) {
        json = json || o.name == std::string_view("json");
        nul = nul || o.name == std::string_view("null");
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty word count as positional, and so does whatever follows "--".
        // They still have to pass the command's own check at the end.
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        if (a[1] == '-') {
            // The first '=' splits the word, so --exclude=/a=b has the value "/a=b". It lies at
            // index 2 or later because the word starts with two dashes, so eq - 2 cannot wrap.
            const std::size_t eq = a.find('=');
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            // The whole name must match; a shortened one such as --dry is unknown.
            const auto spec = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) {
                return name == o.name && For(o, inv.command);
            });
            if (spec == kOptions.end()) {
                out.error = "unknown option '--" + name + "'";
                return out;
            }
            if (spec->value == ValueKind::None) {
                if (eq != std::string::npos) {
                    out.error = "the option '--" + name + "' takes no value";
                    return out;
                }
                note(*spec);
                Set(*spec, inv);
                continue;
            }
            std::string value;
            if (eq != std::string::npos) {
                // "--mask=" gives an empty value here, which counts as given; Take decides whether
                // to refuse it.
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, which lets "--plan -" work; it
                // also means "--exclude --json" makes --json the pattern. The increment keeps the
                // loop from reading the value again as a word of its own.
                value = args[++i];
            } else {
                out.error = "missing value for '--" + name + "'";
                return out;
            }
            // Given twice, --exclude and --mask accumulate, while --drive, --plan, --age-by and
            // the two ages keep the last value.
            out.error = Take(*spec, value, inv);
            if (!out.error.empty()) return out;
            continue;
        }
        // Short options, alone or together; one that takes a value ends the group.
        for (std::size_t k = 1; k < a.size(); ++k) {
            // "-v0" sets verbose at k = 1 and the NUL output at k = 2. In "-vx" the error names
            // '-x' alone, while "-xv" fails at its first letter and is named whole.
            const auto spec = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) {
                return o.letter == a[k] && For(o, inv.command);
            });
            if (spec == kOptions.end()) {
                // A word such as -platform is one unknown option, not a group of letters.
                out.error = k == 1 ? "unknown option '" + a + "'" : std::string("unknown option '-") + a[k] + "'";
                return out;
            }
            note(*spec);
            Set(*spec, inv);
        }
    }
    // Help wins over wrong combinations and stray arguments, so "clean --help some/folder" still
    // shows it. An unknown option anywhere on the line has already ended the parse above.
    if (inv.help || inv.version) return out;
    if (json && nul) {
        out.error = "--json and -0 do not go together";
        return out;
    }

    switch (inv.command) {
    case Command::Undo:
        if (positional.size() > 1) {
            // The first argument is the run, so the second is the one too many.
            out.error = "unexpected argument '" + positional[1] + "'";
            return out;
        }
        // Without an argument run keeps its default, which the help describes as the last run.
        if (!positional.empty()) inv.run = positional.front();
        break;
    case Command::Window:
    case Command::History:
    case Command::ForgetRecent:
        // The window gets here with words such as "-" alone, or "-- x": they begin with a dash and
        // so pass the check for unknown commands.
        if (!positional.empty()) {
            out.error = "unexpected argument '" + positional.front() + "'";
            return out;
        }
        break;
    case Command::List:
    case Command::Clean:
        for (const std::string& folder : positional) {
            // Looks at the text only; whether the folder exists is not asked here. One relative or
            // empty path refuses the whole line, before any folder is stored.
            if (folder.empty() || folder[0] != '/') {
                out.error = "'" + folder + "' is not a folder's absolute path (a FOLDER starts with '/')";
                return out;
            }
        }
        // Moved only after the loop has accepted each path; positional is not read again after
        // this.
        inv.folders = std::move(positional);
        if (!inv.plan.empty()) {
            // Names the first conflict found, in the order folder, drive, mask, and stays null
            // when there is none. The options that keep files, such as --exclude and --older-than,
            // are not tested and may go with a plan. Only clean has --plan, so for list this block
            // does not run.
            const char* other = !inv.folders.empty() ? "a FOLDER" : !inv.drive.empty() ? "--drive"
                                : inv.masks                         ? "--mask"
                                                                    : nullptr;
            if (other) {
                out.error = std::string(other) + " does not go with --plan (the plan names its places and rows)";
                return out;
            }
        }
        // With a plan, either of the two has already been refused above, so this concerns searches
        // without one.
        if (!inv.drive.empty() && !inv.folders.empty()) {
            out.error = "--drive and a FOLDER do not go together (name the folders, or the drive)";
            return out;
        }
        break;
    }
    return out;
}

}  // namespace kelvane::cli
