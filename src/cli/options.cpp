#include "cli/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <limits>

#include "cli/kept.h"
#include "masks/mask_table.h"

namespace kelvane::cli {

namespace {

const char* const kEnvironmentHelp =
    "Environment:\n"
    "  KELVANE_PREFIX  folder of the settings hives system.reg and user.reg\n"
    "                  (default $XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane)\n"
    "  KELVANE_DRIVES  drive letters instead of the mount table, entries separated by ';':\n"
    "                  LETTER=FOLDER[:TYPE[:LABEL[:SOURCE]]], TYPE one of fixed (default),\n"
    "                  removable, cdrom, ram, network; SOURCE is a network drive's path.\n"
    "                  Example: 'C=/srv/data;D=/media/usb:removable:STICK'\n";

const char* const kSearchOptionsHelp =
    "      --drive DRIVE      the drive to search: a letter (C:, the default) or the mount\n"
    "                         point of a drive (/home); C: is /\n"
    "      --mask LIST        file types, separated by commas: bak, old, tmp, ~~*, chk, _mp,\n"
    "                         ??~, --- or their masks (*.bak); may be repeated. Default: the\n"
    "                         types ticked in the window (the stored choices, only read)\n"
    "      --older-than AGE   keep files whose content or status changed less than AGE ago:\n"
    "                         a number and s, m, h, d or w, or several (7d, 12h, 1w2d)\n"
    "      --exclude PATTERN  keep files whose Linux path matches PATTERN, a wildcard matched\n"
    "                         against the whole path as find -path does, by UTF-8 characters:\n"
    "                         * and ? match '/' too, [...] a set ([!...] or [^...] not in it,\n"
    "                         a-z a range of code points), \\ takes the next character as it\n"
    "                         is ('/home/*/keep/*'); may be repeated\n";

const char* const kKeptHelp =
    "Kept files are never deleted by the command line and each says why: files that an\n"
    "installed package owns (the window lists them with the keep mark), files a process holds\n"
    "open, rows listed without the stamps that show a change ('identity incomplete'), files an\n"
    "--exclude pattern matches and files newer than --older-than.\n";

const char* const kOutputHelp =
    "On a terminal the rows come as a table with a total line; progress goes to standard\n"
    "error only when that is a terminal. Ctrl+C stops between files and still prints what\n"
    "was done.\n";

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// The parser holds each byte of a word as one Latin-1 character, so that a word comes back as the
// bytes it was given: a file name or a pattern need not be UTF-8.
QString Word(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string Bytes(const QString& word) { return word.toLatin1().toStdString(); }

// The dashes an option name is written with.
std::string Dashed(const QString& name) { return (name.size() == 1 ? "-" : "--") + Bytes(name); }

const char* CommandWord(Command command) {
    switch (command) {
    case Command::List: return "list";
    case Command::Clean: return "clean";
    case Command::ForgetRecent: return "forget-recent";
    case Command::Window: break;
    }
    return "";
}

// Qt's own window options, taken (and handed to the toolkit) when no command is given.
struct QtOption {
    const char* name;
    bool takesValue;
};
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
    if (a.size() < 2 || a[0] != '-') return 0;
    std::string word = a.substr(a[1] == '-' ? 2 : 1);
    const std::size_t eq = word.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) word.resize(eq);
    for (const QtOption& o : kQtOptions) {
        if (word != o.name) continue;
        if (!o.takesValue) return inlineValue ? 0 : 1;
        if (inlineValue) return 1;
        return i + 1 < args.size() ? 2 : 0;
    }
    return 0;
}

}  // namespace

int MaskByName(const std::string& name) {
    const std::string wanted = Lower(Trimmed(name));
    for (const MaskEntry& entry : MaskTable())
        if (wanted == Lower(std::string(entry.valueName)) || wanted == Lower(std::string(entry.pattern)))
            return entry.checkBox;
    return 0;
}

std::optional<std::int64_t> ParseDuration(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::int64_t total = 0;
    std::size_t i = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    while (i < text.size()) {
        std::int64_t number = 0;
        const std::size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (number > (kMax - 9) / 10) return std::nullopt;
            number = number * 10 + (text[i] - '0');
        }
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
        if (number > (kMax - total) / unit) return std::nullopt;
        total += number * unit;
    }
    return total;
}

std::string VersionText() { return "Kelvane 1.12\n"; }

std::string UsageText(Command command) {
    if (command == Command::Window)
        return "Usage: kelvane [list | clean | forget-recent] [OPTIONS]\n"
               "Try 'kelvane --help' for more information.\n";
    const std::string word = CommandWord(command);
    return "Usage: kelvane " + word + (command == Command::ForgetRecent ? "\n" : " [OPTIONS]\n") +
           "Try 'kelvane " + word + " --help' for more information.\n";
}

std::string HelpText(Command command) {
    std::string text;
    switch (command) {
    case Command::Window:
        text = "Usage: kelvane [list | clean | forget-recent] [OPTIONS]\n"
               "\n"
               "Finds temporary and backup files (*.bak, *.tmp and six more kinds) on one drive, lists\n"
               "them, and deletes every listed file not marked to keep. Also empties the desktop's list\n"
               "of recently used documents. Without a command it opens its window, which speaks Russian\n"
               "and needs a graphical session; the commands need none.\n"
               "\n"
               "Commands:\n"
               "  list           search a drive and print the files found; deletes nothing\n"
               "  clean          search a drive (or take a plan) and delete the files found,\n"
               "                 except the kept ones\n"
               "  forget-recent  empty the desktop's list of recently used documents\n"
               "'kelvane COMMAND --help' shows the options of a command.\n"
               "\n"
               "Options:\n"
               "  -h, --help     show this text and exit\n"
               "      --version  show the version and exit\n"
               "Without a command, Qt's window options (-platform NAME, -display NAME, -style NAME...)\n"
               "are taken too.\n"
               "\n"
               "Exit status:\n"
               "  0  everything done\n"
               "  1  some rows were not deleted (changed since listed, replaced or gone, refused),\n"
               "     or the command was stopped; the window without a graphical session\n"
               "  2  the command line cannot be taken\n"
               "  3  the drive, the settings, the package lists or the plan cannot be read\n"
               "\n";
        text += kEnvironmentHelp;
        text += "\nSee kelvane(1) for the details.\n";
        return text;
    case Command::List:
        text = "Usage: kelvane list [OPTIONS]\n"
               "\n"
               "Searches one drive for the chosen file types as the window's search does (the same\n"
               "drive letters, masks and walk: the same rows in the same order) and prints the rows,\n"
               "each with its Linux path, size and, for a kept file, why it is kept. Deletes nothing.\n"
               "\n"
               "Options:\n";
        text += kSearchOptionsHelp;
        text += "      --json             print one JSON document: the rows with their mask, size,\n"
                "                         allocated bytes, modification time, kept reason and the\n"
                "                         identity the deletion checks; 'kelvane clean --plan' takes it\n"
                "  -0, --null             print only the paths that clean would delete, each followed\n"
                "                         by a NUL byte\n"
                "  -h, --help             show this text and exit\n"
                "\n";
        text += kKeptHelp;
        text += kOutputHelp;
        text += "\n"
                "Exit status: 0 done; 1 stopped before the end, or entries too deep to list left out;\n"
                "2 the command line cannot be taken; 3 the drive, the settings or the package lists\n"
                "cannot be read.\n";
        return text;
    case Command::Clean:
        text = "Usage: kelvane clean [OPTIONS]\n"
               "\n"
               "Searches one drive as 'kelvane list' does, then deletes every row that the window would\n"
               "delete if Удаление were pressed without marking anything, except the kept files, and\n"
               "prints each row's outcome and a report: files found, deleted, not deleted (with each\n"
               "reason) and the space freed. A file is deleted only while it is still the one listed;\n"
               "folders, links' targets and special files never go.\n"
               "\n"
               "Options:\n";
        text += kSearchOptionsHelp;
        text += "      --plan FILE        delete the rows of FILE, a plan written by 'kelvane list --json'\n"
                "                         (rows taken out of it stay), each only while its file is still\n"
                "                         the one listed: the same device, folders, inode and birth,\n"
                "                         size, modification and status-change time; a row that changed\n"
                "                         is left alone and reported; a package's file, and a row\n"
                "                         written as not stamped, stay whatever the plan says. A plan\n"
                "                         that cannot be read, is not a plan, is larger than 1 GiB,\n"
                "                         names paths outside its drive or with '..', has a row whose\n"
                "                         name its mask does not match or without its whole identity,\n"
                "                         or has wrong types is refused and nothing is deleted. The plan\n"
                "                         names its drive and rows: --drive and --mask do not go with\n"
                "                         it; '-' reads it from standard input\n"
                "      --dry-run          delete nothing; check every row as clean would (still the\n"
                "                         file listed, not in use) and print what clean would do\n"
                "      --ignore-open-files  where files in use cannot be told at all (no file lease can\n"
                "                         be had here), delete all the same; without it such a clean\n"
                "                         deletes nothing (status 3), and a file whose use cannot be\n"
                "                         checked stays ('in use: cannot be checked')\n"
                "      --json             print the report as one JSON document, with each row's outcome\n"
                "  -0, --null             print only the paths deleted (with --dry-run: that would be),\n"
                "                         each followed by a NUL byte\n"
                "  -h, --help             show this text and exit\n"
                "\n";
        text += kKeptHelp;
        text += kOutputHelp;
        text += "\n"
                "Exit status:\n"
                "  0  every row to delete was deleted (kept files do not count)\n"
                "  1  some rows were not deleted (changed since listed, replaced or gone, refused),\n"
                "     or the command was stopped, or entries too deep to list were left out\n"
                "  2  the command line cannot be taken\n"
                "  3  the drive, the settings, the package lists or the plan cannot be\n"
                "     read, or files in use cannot be told (see --ignore-open-files);\n"
                "     nothing was deleted\n";
        return text;
    case Command::ForgetRecent:
        return "Usage: kelvane forget-recent\n"
               "\n"
               "Empties the desktop's list of recently used documents, as the window's Документы\n"
               "button does: the links in ~/.local/share/RecentDocuments (or the folder that the\n"
               "user's settings name), GTK's ~/.local/share/recently-used.xbel and, when it runs, the\n"
               "recent documents that KDE's activity manager keeps. Files in use stay.\n"
               "\n"
               "Options:\n"
               "  -h, --help  show this text and exit\n"
               "\n"
               "Exit status: 0 everything there was is gone; 1 something stayed (a document in use\n"
               "or read-only, a folder or list that is a link or cannot be written, an activity\n"
               "manager that did not answer or refused) or the settings name no folder; 2 the\n"
               "command line cannot be taken; 3 the user's settings cannot be read.\n";
    }
    return text;
}

Parsed ParseArguments(const std::vector<std::string>& args) {
    Parsed out;
    Invocation& inv = out.invocation;
    // Only Qt's window options: the window.
    std::size_t i = 0;
    while (i < args.size()) {
        const std::size_t span = QtOptionSpan(args, i);
        if (span == 0) break;
        i += span;
    }
    if (i == args.size()) return out;

    const std::string& first = args[i];
    if (first == "-h" || first == "--help") {
        inv.help = true;
        return out;
    }
    if (first == "--version") {
        inv.version = true;
        return out;
    }
    const bool word = first == "list" || first == "clean" || first == "forget-recent";
    if (word && i > 0) {
        out.error = "the command '" + first + "' comes first, before any option";
        return out;
    }
    if (first == "list") inv.command = Command::List;
    else if (first == "clean") inv.command = Command::Clean;
    else if (first == "forget-recent") inv.command = Command::ForgetRecent;
    else {
        out.error = !args[i].empty() && args[i][0] == '-' ? "unknown option '" + args[i] + "'"
                                                          : "unknown command '" + args[i] + "'";
        return out;
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption drive("drive", "", "DRIVE");
    const QCommandLineOption mask("mask", "", "LIST");
    const QCommandLineOption olderThan("older-than", "", "AGE");
    const QCommandLineOption exclude("exclude", "", "PATTERN");
    const QCommandLineOption json("json", "");
    const QCommandLineOption nul({"0", "null"}, "");
    const QCommandLineOption plan("plan", "", "FILE");
    const QCommandLineOption dryRun("dry-run", "");
    const QCommandLineOption ignoreOpenFiles("ignore-open-files", "");
    parser.addOption(help);
    const bool searches = inv.command != Command::ForgetRecent;
    if (searches) parser.addOptions({drive, mask, olderThan, exclude, json, nul});
    if (inv.command == Command::Clean) parser.addOptions({plan, dryRun, ignoreOpenFiles});

    QStringList words{QStringLiteral("kelvane")};
    for (std::size_t a = 1; a < args.size(); ++a) words << Word(args[a]);
    if (!parser.parse(words)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            out.error = "unknown option '" + Dashed(unknown.first()) + "'";
        } else {
            std::string text = Bytes(parser.errorText());
            if (!text.empty() && text.back() == '.') text.pop_back();
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
            out.error = text;
        }
        return out;
    }
    if (parser.isSet(help)) {
        inv.help = true;
        return out;
    }
    if (!parser.positionalArguments().isEmpty()) {
        out.error = "unexpected argument '" + Bytes(parser.positionalArguments().first()) + "'";
        return out;
    }
    if (!searches) return out;

    if (parser.isSet(drive)) {
        inv.drive = Bytes(parser.values(drive).constLast());
        const std::string& d = inv.drive;
        const bool letter = (d.size() == 1 || (d.size() == 2 && d[1] == ':') ||
                             (d.size() == 3 && d[1] == ':' && (d[2] == '\\' || d[2] == '/'))) &&
                            ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z'));
        if (!letter && (d.empty() || d[0] != '/')) {
            out.error = "bad drive '" + d + "' for --drive (a letter such as D: or a mount point such as /home)";
            return out;
        }
    }
    if (parser.isSet(mask)) {
        std::array<bool, 8> ticked{};
        bool any = false;
        for (const QString& value : parser.values(mask)) {
            for (const QString& part : value.split(QLatin1Char(','))) {
                const std::string name = Trimmed(Bytes(part));
                if (name.empty()) continue;
                const int box = MaskByName(name);
                if (box == 0) {
                    out.error = "unknown file type '" + name +
                                "' for --mask (bak, old, tmp, ~~*, chk, _mp, ??~, --- or a mask such as *.bak)";
                    return out;
                }
                ticked[static_cast<std::size_t>(box - 1)] = true;
                any = true;
            }
        }
        if (!any) {
            out.error = "no file type given to --mask";
            return out;
        }
        inv.masks = ticked;
    }
    if (parser.isSet(olderThan)) {
        const std::string value = Bytes(parser.values(olderThan).constLast());
        inv.olderThanSeconds = ParseDuration(value);
        if (!inv.olderThanSeconds) {
            out.error = "bad age '" + value + "' for --older-than (a number and s, m, h, d or w: 7d, 12h, 1w2d)";
            return out;
        }
    }
    for (const QString& value : parser.values(exclude)) {
        if (value.isEmpty()) {
            out.error = "empty pattern for --exclude";
            return out;
        }
        const std::string pattern = Bytes(value);
        const std::string fault = PathPatternFault(pattern);
        if (!fault.empty()) {
            out.error = "bad pattern '" + pattern + "' for --exclude: " + fault;
            return out;
        }
        inv.excludes.push_back(pattern);
    }
    if (parser.isSet(json) && parser.isSet(nul)) {
        out.error = "--json and -0 do not go together";
        return out;
    }
    if (parser.isSet(json)) inv.output = Output::Json;
    if (parser.isSet(nul)) inv.output = Output::Nul;
    if (inv.command == Command::Clean) {
        inv.dryRun = parser.isSet(dryRun);
        inv.ignoreOpenFiles = parser.isSet(ignoreOpenFiles);
        if (parser.isSet(plan)) {
            inv.plan = Bytes(parser.values(plan).constLast());
            if (inv.plan.empty()) {
                out.error = "empty file name for --plan";
                return out;
            }
            for (const QCommandLineOption* own : {&drive, &mask}) {
                if (parser.isSet(*own)) {
                    out.error = "--" + Bytes(own->names().constFirst()) +
                                " does not go with --plan (the plan names its drive and rows)";
                    return out;
                }
            }
        }
    }
    return out;
}

}  // namespace kelvane::cli
