#include "cli/command_line.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "clean/recent_documents.h"
#include "cli/engine.h"
#include "cli/kept.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "cli/watch.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/file_system.h"
#include "platform/package_files.h"
#include "platform/paths.h"
#include "platform/recent_activity.h"
#include "platform/recent_files.h"
#include "platform/registry.h"
#include "search/package_marks.h"
#include "search/result_list.h"
#include "settings/mask_settings.h"
#include "settings/nt_registry.h"

namespace kelvane::cli {

namespace {

// One line on standard error; the names in it (paths, patterns, what the lists hold) escaped.
void Say(const std::string& text) {
    const std::string line = "kelvane: " + Printable(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A failure that ends the command with an exit status and a message.
struct Failure {
    int status;
    std::string message;
};

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] != '\0';
}

std::string DriveList() {
    std::string text;
    for (const platform::Drive& d : platform::CurrentDrives()->drives) {
        if (!text.empty()) text += ", ";
        text += std::string(1, d.letter) + ": " + d.root;
    }
    return text.empty() ? "none" : text;
}

DriveChoice ResolveDrive(const std::string& given) {
    if (given.empty() || given[0] != '/') {
        const char letter = given.empty() ? 'C' : given[0];
        const auto drives = platform::CurrentDrives();
        const platform::Drive* drive = drives->Find(letter);
        if (!drive) {
            throw Failure{kExitUnreadable, "there is no drive " + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) +
                                               ": (drives: " + DriveList() + ")"};
        }
        return DriveChoice{drive->letter, drive->root};
    }
    std::string root = given;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const platform::Drive& d : platform::CurrentDrives()->drives)
        if (d.root == root) return DriveChoice{d.letter, d.root};
    throw Failure{kExitUnreadable, "no drive has its root at " + given + " (drives: " + DriveList() + ")"};
}

// The drive's root can be listed: else nothing on it could be found or deleted.
void CheckDriveReadable(const DriveChoice& drive) {
    platform::FileEnumeration probe;
    platform::FindData found;
    const platform::DWORD rc = probe.First(std::string(1, drive.letter) + ":\\*.*", 63, found);
    if (rc == platform::ERROR_SUCCESS || rc == platform::ERROR_FILE_NOT_FOUND) return;
    throw Failure{kExitUnreadable, "the drive " + std::string(1, drive.letter) + ": (" + drive.root + ") cannot be read"};
}

std::string MachineHive() { return platform::PrefixFolder() + "/system.reg"; }

// The ticks the window would show: the stored choices, only read.
std::array<bool, 8> StoredTicks() {
    std::array<bool, 8> ticked{};
    try {
        const std::vector<std::string> missing = ReadMaskSettings([&ticked](const MaskEntry& entry, bool on) {
            ticked[static_cast<std::size_t>(entry.checkBox - 1)] = on;
        });
        // As in the window: a value missing from the key leaves its type unticked, and it is said.
        if (!missing.empty()) {
            std::string names;
            for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
            Say("the settings file " + MachineHive() + " lacks the values " + names + ": those types are not searched");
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
    return ticked;
}

// A search lists nothing, and a plan deletes nothing, without the package lists read whole. A read
// stopped by a signal ends the command as stopped.
void RequireWholeLists(const platform::PackageFiles& owned) {
    using Fault = platform::PackageFiles::Fault;
    std::string reason;
    switch (owned.fault()) {
    case Fault::None: return;
    case Fault::Stopped:
        throw Failure{kExitNotAll, "stopped while the package lists were read; nothing was listed or deleted"};
    case Fault::Unreadable: reason = "cannot be read"; break;
    case Fault::NotAFile: reason = "is not a regular file"; break;
    case Fault::TooLarge: reason = "is larger than 64 MiB"; break;
    case Fault::BadLine: reason = "has a line longer than any path"; break;
    case Fault::NoMemory: reason = "did not fit in memory"; break;
    }
    const std::string what = owned.faultPath().empty() ? "the package lists" : "the package list " + owned.faultPath();
    throw Failure{kExitUnreadable, what + " " + reason +
                                       ": without it nobody can tell which files installed packages own, so nothing "
                                       "was listed or deleted"};
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int ListOrClean(const Invocation& inv) {
    const bool clean = inv.command == Command::Clean;
    // Files in use would go unnoticed: a clean needs the check, or the caller's word (a dry run
    // says what the clean would do, so it says this too).
    if (clean && !inv.ignoreOpenFiles && !platform::OpenFilesCheckable())
        throw Failure{kExitUnreadable, "files in use cannot be told here (this process can take no file lease); "
                                       "nothing was deleted (--ignore-open-files deletes without that check)"};
    std::array<bool, 8> masks{};
    Rows rows;
    bool complete = true;           // not stopped
    std::uint64_t leftOut = 0;      // entries the search left out, their paths too long
    // From here a signal stops the command (also while a plan is read from a pipe).
    Watch watch(::isatty(STDERR_FILENO) == 1);

    if (!inv.plan.empty()) {
        std::string error;
        std::atomic<bool> stop{false};
        watch.Follow(stop);
        const bool read = ReadPlan(inv.plan, rows, error, &stop);
        watch.Unfollow();
        // A pipe that stays open must not hold the command past the first signal.
        if (!read && stop.load()) throw Failure{kExitNotAll, "stopped while the plan was read; nothing was deleted"};
        if (!read) throw Failure{kExitUnreadable, "the plan " + inv.plan + " " + error + "; nothing was deleted"};
        const DriveChoice& drive = rows.Drive();
        const auto drives = platform::CurrentDrives();
        const platform::Drive* now = drives->Find(drive.letter);
        if (!now || now->root != drive.root)
            throw Failure{kExitUnreadable, "the plan's drive " + std::string(1, drive.letter) + ": (" + drive.root +
                                               ") is not a drive now (drives: " + DriveList() + "); nothing was deleted"};
        for (std::size_t i = 0; i < rows.size(); ++i) masks[static_cast<std::size_t>(rows.CheckBox(i) - 1)] = true;
        CheckDriveReadable(drive);
        // Files a package owns stay, whatever the plan says: by their paths, and by what they are
        // (a package's file under another path, a bind mount or a hard link, as the search keeps
        // it). The identity is the plan's, but a row goes only while its file still has it.
        WalkControl control;
        watch.Follow(control);
        const auto owned = ReadPackageLists(control);
        watch.Unfollow();
        RequireWholeLists(*owned);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (PackageOwnsRow(rows.WindowsText(i), *owned, &rows.Identity(i)))
                rows.Keep(i, Kept{KeptWhy::Package, {}, 0, -1});
    } else {
        rows = Rows(ResolveDrive(inv.drive));
        masks = inv.masks ? *inv.masks : StoredTicks();
        CheckDriveReadable(rows.Drive());
        bool any = false;
        for (bool on : masks) any = any || on;
        if (!any)
            Say("no file type is ticked in the settings (" + MachineHive() +
                "): nothing to look for; give the types with --mask, e.g. --mask bak,tmp");
        WalkControl control;
        watch.Follow(control);
        const auto owned =
            SearchRows(std::string(1, rows.Drive().letter) + ":\\", masks, control,
                       [&rows](std::vector<std::string>&& texts, std::vector<platform::EntryIdentity>&& ids, int box) {
                           rows.AppendGroup(std::move(texts), std::move(ids), box);
                       });
        watch.Unfollow();
        complete = !control.stop.load();
        leftOut = control.leftOut.load();
        if (owned) RequireWholeLists(*owned);
    }
    // A clean, and a dry run, leave the files in use to the deletion's own check.
    ApplyKeeps(rows, KeepRules{inv.excludes, inv.olderThanSeconds, NowNs()}, !clean);
    if (!complete) Say("stopped: the rows below are those of the folders read so far");
    // The rows found are still right; the reader learns that they are not all there are.
    if (leftOut != 0) Say(LeftOutText(leftOut) + "; the rows are not all there are");

    const auto toDelete = [&rows](std::size_t i) { return !rows.IsKept(i); };
    if (!clean) {
        switch (inv.output) {
        case Output::Table: PrintListTable(stdout, rows); break;
        case Output::Json: WritePlan(stdout, rows, masks, complete && leftOut == 0, leftOut); break;
        case Output::Nul: {
            std::vector<bool> which(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) which[i] = toDelete(i);
            PrintPaths(stdout, rows, which);
            break;
        }
        }
        return complete && leftOut == 0 ? kExitDone : kExitNotAll;
    }

    CleanResult result;
    result.dryRun = inv.dryRun;
    result.complete = complete;
    result.leftOut = leftOut;
    result.outcomes.assign(rows.size() + 1, DeletionOutcome::NotReached);
    if (complete) {
        // The kept rows carry the keep mark: the deletion leaves them, as the window's marked rows.
        // A dry run checks each row as the clean would, its file in use included, and removes
        // nothing: what it says is what the clean would do now.
        DeletionControl control;
        control.uncheckedOpenFilesMayGo = inv.ignoreOpenFiles;
        control.checkOnly = inv.dryRun;
        watch.Follow(control, rows.List());
        result.counts = DeleteRows(rows.List(), &control, result.outcomes);
        watch.Unfollow();
        result.complete = !control.stop.load();
        if (!result.complete) Say("stopped: the rows not reached are left alone");
        std::vector<std::size_t> inUse;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (result.outcomes[i] == DeletionOutcome::InUse) inUse.push_back(i);
        KeepInUse(rows, inUse);
    } else {
        result.counts.found = static_cast<int>(rows.size());
        result.counts.notDeleted = result.counts.found;
    }
    const auto goes = [&result](std::size_t i) { return result.outcomes[i] == DeletionOutcome::Deleted; };
    switch (inv.output) {
    case Output::Table: PrintCleanTable(stdout, rows, result); break;
    case Output::Json: PrintCleanJson(stdout, rows, result); break;
    case Output::Nul: {
        std::vector<bool> which(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) which[i] = goes(i);
        PrintPaths(stdout, rows, which);
        break;
    }
    }
    if (!result.complete || result.leftOut != 0) return kExitNotAll;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!inv.dryRun && Failed(rows, i, result.outcomes[i])) return kExitNotAll;
    return kExitDone;
}

// What forget-recent says of the folder of recent documents.
std::string RecentFolderReport(const RecentDocumentsCleared& done) {
    using Folder = RecentDocumentsCleared::Folder;
    const std::optional<std::string> linuxPath = platform::ToLinuxPath(done.folder);
    const std::string folder = linuxPath ? *linuxPath : done.folder;
    switch (done.folderState) {
    case Folder::NotNamed: break;
    case Folder::Listed: {
        const int found = done.removed + done.Stayed();
        if (found == 0) return "No documents in " + folder;
        std::string text = "Removed " + std::to_string(done.removed) + " of " + std::to_string(found) +
                           (found == 1 ? " document" : " documents") + " from " + folder;
        std::string stayed;
        const auto add = [&stayed](int count, const char* why) {
            if (count == 0) return;
            stayed += (stayed.empty() ? "" : ", ") + std::to_string(count) + " " + why;
        };
        add(done.inUse, "in use");
        add(done.readOnly, "read-only");
        add(done.notRemoved, "could not be removed");
        return stayed.empty() ? text : text + " (" + stayed + ")";
    }
    case Folder::Absent: return "No folder " + folder;
    case Folder::Link: return folder + " is reached through a symbolic link, which is never followed: nothing removed";
    case Folder::NotAFolder: return folder + " is not a folder: nothing removed";
    case Folder::Unreadable: return folder + " could not be read: nothing removed";
    }
    return {};
}

// What forget-recent says of GTK's list.
std::string RecentListReport(const RecentDocumentsCleared& done) {
    using List = RecentDocumentsCleared::List;
    const std::string list = platform::DataHomeFolder() + "/recently-used.xbel";
    switch (done.list) {
    case List::Emptied: return "emptied " + list;
    case List::Absent: return "no " + list;
    case List::Link: return list + " is a symbolic link, which is never followed: not emptied";
    case List::NotAFile: return list + " is not a regular file: not emptied";
    case List::NotWritten: break;
    }
    std::string why;
    switch (done.listError) {
    case platform::ERROR_ACCESS_DENIED: why = "no permission, or its owner could not be kept"; break;
    case platform::ERROR_WRITE_PROTECT: why = "read-only file system"; break;
    case platform::ERROR_SHARING_VIOLATION: why = "another program held its lock"; break;
    case platform::ERROR_NOT_ENOUGH_MEMORY: why = "out of memory"; break;
    default: why = "write error"; break;
    }
    return list + " could not be emptied (" + why + ")";
}

// What forget-recent says of KDE's activity manager.
std::string RecentActivityReport(const RecentDocumentsCleared& done) {
    using Activity = RecentDocumentsCleared::Activity;
    switch (done.activity) {
    case Activity::NotAsked: break;
    case Activity::NoBus: return "no session bus, so no KDE activity manager to ask";
    case Activity::NotRunning: return "KDE's activity manager is not running";
    case Activity::Forgot: return "KDE's activity manager forgot its recent documents";
    case Activity::NoAnswer:
        return "KDE's activity manager did not answer within " +
               std::to_string(platform::kRecentActivityTimeoutMs / 1000) + " s";
    case Activity::Refused: return "KDE's activity manager refused to forget its recent documents";
    }
    return {};
}

// One line on standard output says what was emptied; status 1 when anything there was stayed.
int ForgetRecent() {
    RecentDocumentsCleared done;
    try {
        done = ClearRecentDocuments();
    } catch (const ERegistryException& e) {
        throw Failure{kExitUnreadable, std::string("the user's settings cannot be read: ") + e.what()};
    }
    if (done.folderState == RecentDocumentsCleared::Folder::NotNamed) {
        std::puts("The user's settings name no folder of recent documents: nothing was emptied.");
        return kExitNotAll;
    }
    const std::string line =
        RecentFolderReport(done) + "; " + RecentListReport(done) + "; " + RecentActivityReport(done) + ".\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return done.AllGone() ? kExitDone : kExitNotAll;
}

int Finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Say("the output could not be written");
        return status == kExitDone ? kExitNotAll : status;
    }
    return status;
}

}  // namespace

bool HasDisplay(const std::vector<std::string>& args) {
    if (EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("QT_QPA_PLATFORM")) return true;
    for (const std::string& a : args)
        if (a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0 || a.rfind("--platform=", 0) == 0)
            return true;
    return false;
}

std::string NoDisplayText() {
    return "kelvane: the window needs a graphical session (DISPLAY or WAYLAND_DISPLAY); without one, use "
           "'kelvane list', 'kelvane clean' or 'kelvane forget-recent' (kelvane --help)\n";
}

int Run(const Parsed& parsed) {
    const Invocation& inv = parsed.invocation;
    if (!parsed.error.empty()) {
        const std::string text = "kelvane: " + Printable(parsed.error) + "\n" + UsageText(inv.command);
        std::fwrite(text.data(), 1, text.size(), stderr);
        return kExitUsage;
    }
    if (inv.help) {
        std::fputs(HelpText(inv.command).c_str(), stdout);
        return Finish(kExitDone);
    }
    if (inv.version) {
        std::fputs(VersionText().c_str(), stdout);
        return Finish(kExitDone);
    }
    try {
        switch (inv.command) {
        case Command::Window: std::fputs(NoDisplayText().c_str(), stderr); return kExitNotAll;
        case Command::ForgetRecent: return Finish(ForgetRecent());
        case Command::List:
        case Command::Clean: return Finish(ListOrClean(inv));
        }
    } catch (const Failure& failure) {
        std::fflush(stdout);
        Say(failure.message);
        return failure.status;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Say(e.what());
        return kExitNotAll;
    }
    return kExitDone;
}

}  // namespace kelvane::cli
