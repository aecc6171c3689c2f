#include "cli/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/plumbing.h"
#include "platform/registry.h"
#include "settings/mask_settings.h"
#include "settings/nt_registry.h"

namespace kelvane::cli {

namespace {

std::string DriveList() {
    std::string text;
    for (const platform::Drive& d : platform::CurrentDrives()->drives) {
        if (!text.empty()) text += ", ";
        text += std::string(1, d.letter) + ": " + d.root;
    }
    return text.empty() ? "none" : text;
}

std::string MachineHive() { return platform::PrefixFolder() + "/system.reg"; }

bool Any(const std::array<bool, 8>& ticks) { return std::find(ticks.begin(), ticks.end(), true) != ticks.end(); }

// The ticks the window would show: the stored choices, only read.
std::array<bool, 8> StoredTicks(std::vector<std::string>& warnings) {
    std::array<bool, 8> ticked{};
    try {
        const std::vector<std::string> missing = ReadMaskSettings([&ticked](const MaskEntry& entry, bool on) {
            ticked[static_cast<std::size_t>(entry.checkBox - 1)] = on;
        });
        // As in the window: a value missing from the key leaves its type unticked, and it is said.
        if (!missing.empty()) {
            std::string names;
            for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
            warnings.push_back("the settings file " + MachineHive() + " lacks the values " + names +
                               ": those types are not searched");
        }
    } catch (const ERegistryException& e) {
        throw Failure{kExitUnreadable, "the stored file types cannot be read (" + std::string(e.what()) + " in " +
                                           MachineHive() + "); give them with --mask"};
    }
    for (const platform::HiveProblem& problem : platform::TakeHiveProblems()) {
        if (problem.file != MachineHive()) continue;
        throw Failure{kExitUnreadable, "the settings file " + problem.file + " cannot be read (" + problem.reason +
                                           "); give the file types with --mask"};
    }
    // A settings file without the key (written by hand with single backslashes, say, which name
    // another key) holds no choice at all: said, not taken for "nothing ticked".
    struct stat st {};
    platform::HKEY key = 0;
    if (!Any(ticked) && ::stat(MachineHive().c_str(), &st) == 0) {
        if (platform::RegOpenKeyExA(platform::HKEY_LOCAL_MACHINE, SettingsKey, 0, platform::KEY_READ, &key) !=
            platform::ERROR_SUCCESS)
            throw Failure{kExitUnreadable, "the settings file " + MachineHive() + " has no key " +
                                               std::string(SettingsKey) +
                                               " (in the file, each backslash of a key's name is doubled); give the "
                                               "file types with --mask"};
        platform::RegCloseKey(key);
    }
    return ticked;
}

// A folder as a place: the folder a path names, links resolved, on a drive, reachable from the
// drive's root without a link. Nothing (and why, in *why) when it cannot be a place.
std::optional<Place> PlaceOf(const std::string& given, bool named, bool ownFilesOnly, std::string* why) {
    const std::string real = platform::RealPath(given);
    struct stat st {};
    if (real.empty() || ::stat(real.c_str(), &st) != 0) {
        *why = given + ": no such folder";
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = given + ": not a folder";
        return std::nullopt;
    }
    std::string windows = platform::ToWindowsPath(real);
    if (windows.size() < 3 || windows[1] != ':') {
        *why = given + ": on no drive (drives: " + DriveList() + ")";
        return std::nullopt;
    }
    if (windows.back() != '\\') windows += '\\';
    // The walk reaches it from its drive's root, one folder at a time, never leaving the drive's
    // file system: a folder on another one (a mount without a drive letter) cannot be searched.
    platform::EntryIdentity id;
    if (platform::IdentifyPath(windows, id) != platform::ERROR_SUCCESS || id.device != static_cast<std::uint64_t>(st.st_dev)) {
        *why = given + ": on a file system that is no drive (drives: " + DriveList() + ")";
        return std::nullopt;
    }
    return Place{real, windows, ownFilesOnly, named};
}

Place DrivePlace(const std::string& given) {
    const auto drives = platform::CurrentDrives();
    const platform::Drive* drive = nullptr;
    if (given[0] != '/') {
        drive = drives->Find(given[0]);
        if (!drive)
            throw Failure{kExitUnreadable, "there is no drive " +
                                               std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(given[0])))) +
                                               ": (drives: " + DriveList() + ")"};
    } else {
        std::string root = given;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        for (const platform::Drive& d : drives->drives)
            if (d.root == root) drive = &d;
        if (!drive) throw Failure{kExitUnreadable, "no drive has its root at " + given + " (drives: " + DriveList() + ")"};
    }
    // The drive's root must be listable: else nothing on it could be found or deleted.
    platform::FileEnumeration probe;
    platform::FindData found;
    const std::string windows = std::string(1, drive->letter) + ":\\";
    const platform::DWORD rc = probe.First(windows + "*.*", 63, found);
    if (rc != platform::ERROR_SUCCESS && rc != platform::ERROR_FILE_NOT_FOUND)
        throw Failure{kExitUnreadable, "the drive " + std::string(1, drive->letter) + ": (" + drive->root + ") cannot be read"};
    return Place{drive->root, windows, false, true};
}

// The user's own places: the home, and the user's own files in the shared temporary folders.
std::vector<Place> DefaultPlaces() {
    std::vector<Place> places;
    std::string why;
    const std::string home = platform::HomeFolder();
    if (!home.empty())
        if (auto place = PlaceOf(home, false, false, &why)) places.push_back(std::move(*place));
    for (const char* shared : {"/tmp", "/var/tmp"}) {
        auto place = PlaceOf(shared, false, true, &why);
        if (!place) continue;
        // The same folder twice (/var/tmp a link to /tmp), or inside the home: once.
        const bool again = std::any_of(places.begin(), places.end(),
                                       [&](const Place& p) { return p.linuxPath == place->linuxPath; });
        if (!again) places.push_back(std::move(*place));
    }
    return places;
}

// Standard output goes to the journal: systemd names the stream it connected in JOURNAL_STREAM
// ("device:inode"), which standard output must still be.
bool StdoutIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const std::vector<std::string>& DefaultProtectedFolders() {
    static const std::vector<std::string> folders = {
        "/bin", "/boot", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/sbin", "/snap", "/usr",
        "/var/backups", "/var/cache", "/var/lib", "/var/log", "/var/mail", "/var/spool",
    };
    return folders;
}

bool PatternNeverMatches(const std::string& pattern) {
    if (pattern.empty()) return true;
    if (pattern.back() == '/') return true;   // no file's path ends with '/'
    const char first = pattern[0];
    if (first == '/' || first == '*' || first == '?' || first == '[') return false;
    if (first == '\\') return pattern.size() < 2 || pattern[1] != '/';
    return true;   // a literal character other than '/': a path starts with '/'
}

Settings ResolveSettings(const Invocation& inv) {
    Settings s;
    s.command = inv.command;
    s.dryRun = inv.dryRun;
    s.ignoreOpenFiles = inv.ignoreOpenFiles;
    s.notify = inv.notify;
    s.plan = inv.plan;
    s.words = inv.words;

    CleanConfig config;
    ConfigFault fault;
    if (!ReadCleanConfig(config, fault))
        throw Failure{kExitUnreadable, "the configuration " + fault.Text() + "; nothing was searched or deleted"};

    // How to print: a terminal gets the table, anything else (a pipe, a log, the journal) the log.
    switch (inv.output) {
    case Output::Json: s.style = Style::Json; break;
    case Output::Nul: s.style = Style::Nul; break;
    case Output::Table: s.style = Style::Table; break;
    case Output::Auto: s.style = inv.verbose || ::isatty(STDOUT_FILENO) == 1 ? Style::Table : Style::Log; break;
    }
    s.journal = StdoutIsJournal();

    // The rules that keep rows: the command line's exclusions beside the configuration's.
    s.rules.nowNs = NowNs();
    s.rules.olderThanSeconds = inv.olderThanSeconds ? inv.olderThanSeconds : config.olderThanSeconds;
    s.rules.ageBy = inv.ageBy ? *inv.ageBy : config.ageBy.value_or(AgeBy::Latest);
    if (config.excludes) s.rules.excludes = *config.excludes;
    s.rules.excludes.insert(s.rules.excludes.end(), inv.excludes.begin(), inv.excludes.end());
    for (const std::string& pattern : s.rules.excludes)
        if (PatternNeverMatches(pattern))
            s.warnings.push_back("the pattern '" + pattern + "' can never match: it is matched against the whole " +
                                 "Linux path, which starts with '/' and does not end with one (try '*/" +
                                 pattern + "*')");
    s.rules.protectedFolders = config.protectedFolders ? *config.protectedFolders : DefaultProtectedFolders();
    s.trash = inv.trash ? *inv.trash : config.trash.value_or(false);
    s.purgeAfterSeconds = inv.purgeAfterSeconds ? inv.purgeAfterSeconds : config.purgeAfterSeconds;

    if (!inv.plan.empty()) return s;   // a plan names its rows and their masks

    // The file types: the command line's, else the configuration's, else the window's ticks.
    if (inv.masks) {
        s.masks = *inv.masks;
    } else if (config.types) {
        s.masks = *config.types;
    } else {
        s.masks = StoredTicks(s.warnings);
    }
    if (!Any(s.masks))
        throw Failure{kExitUnreadable,
                      "no file type to look for: none given (--mask), none in the configuration (" + SystemConfigPath() +
                          ", " + UserConfigPath() + "), none ticked in the window (" + MachineHive() +
                          "); nothing was searched"};

    // The places: the folders named, else the drive, else the configuration's, else the user's own.
    std::string why;
    if (!inv.folders.empty()) {
        for (const std::string& folder : inv.folders) {
            auto place = PlaceOf(folder, true, false, &why);
            if (!place) throw Failure{kExitUnreadable, why + "; nothing was searched"};
            s.places.push_back(std::move(*place));
        }
    } else if (!inv.drive.empty()) {
        s.places.push_back(DrivePlace(inv.drive));
    } else if (config.folders && !config.folders->empty()) {
        for (const std::string& folder : *config.folders) {
            auto place = PlaceOf(folder, true, false, &why);
            if (place)
                s.places.push_back(std::move(*place));
            else
                s.unreachable.push_back(why);
        }
    } else {
        s.places = DefaultPlaces();
    }
    if (s.places.empty())
        throw Failure{kExitUnreadable, "no place to search: none of the folders can be searched; nothing was searched"};
    for (const Place& place : s.places)
        if (place.named) s.rules.namedFolders.push_back(place.linuxPath);
    return s;
}

}  // namespace kelvane::cli
