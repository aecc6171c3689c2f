#include "cli/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <exception>
#include <optional>

#include "clean/recent_documents.h"
#include "clean/run_records.h"
#include "cli/engine.h"
#include "cli/kept.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "cli/settings.h"
#include "cli/watch.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/file_system.h"
#include "platform/package_files.h"
#include "platform/paths.h"
#include "platform/recent_activity.h"
#include "platform/notifications.h"
#include "platform/recent_files.h"
#include "platform/registry.h"
#include "search/package_marks.h"
#include "search/result_list.h"
#include "settings/mask_settings.h"
#include "settings/nt_registry.h"

namespace kelvane::cli {

namespace {

// Standard error goes to the journal (systemd names its stream in JOURNAL_STREAM): its lines are
// errors there.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

// One line on standard error; the names in it (paths, patterns, what the lists hold) escaped.
void Say(const std::string& text, int priority = 3) {
    static const bool journal = StderrIsJournal();
    const std::string line = LogLine(priority, "kelvane: " + Printable(text), journal);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] != '\0';
}

// What the search or the plan gives: the rows, and what the search could not do.
struct Found {
    Rows rows;
    std::array<bool, 8> masks{};
    std::vector<std::string> places;   // Linux paths, for the plan and the report
    Searched searched;
};

// The rows of the places, or of the plan.
Found FindRows(const Settings& s, Watch& watch) {
    Found found;
    if (!s.plan.empty()) {
        std::string error;
        std::atomic<bool> stop{false};
        watch.Follow(stop);
        const bool read = ReadPlan(s.plan, found.rows, error, &stop);
        watch.Unfollow();
        // A pipe that stays open must not hold the command past the first signal.
        if (!read && stop.load()) throw Failure{kExitStopped, "stopped while the plan was read; nothing was deleted"};
        if (!read) throw Failure{kExitUnreadable, "the plan " + s.plan + " " + error + "; nothing was deleted"};
        for (std::size_t i = 0; i < found.rows.size(); ++i)
            found.masks[static_cast<std::size_t>(found.rows.CheckBox(i) - 1)] = true;
        // A plan's rows lie where the plan says; the report names no place it searched.
        // Files a package owns stay, whatever the plan says: by their paths, and by what they are
        // (a package's file under another path, a bind mount or a hard link, as the search keeps
        // it). The identity is the plan's, but a row goes only while its file still has it.
        WalkControl control;
        watch.Follow(control);
        const auto owned = ReadPackageLists(control);
        watch.Unfollow();
        RequireWholeLists(*owned);
        for (std::size_t i = 0; i < found.rows.size(); ++i)
            if (PackageOwnsRow(found.rows.WindowsText(i), *owned, &found.rows.Identity(i)))
                found.rows.Keep(i, Kept{KeptWhy::Package, {}, 0, -1});
        return found;
    }
    found.masks = s.masks;
    for (const Place& place : s.places) found.places.push_back(place.linuxPath);
    WalkControl control;
    watch.Follow(control);
    found.searched = SearchPlaces(s.places, s.masks, s.rules.excludes, control, found.rows);
    watch.Unfollow();
    return found;
}

// The status of a list or clean from what happened besides the rows.
int SearchStatus(const Settings& s, const Found& found) {
    if (!found.searched.complete) return kExitStopped;
    if (found.searched.leftOut != 0 || !found.searched.unreadable.empty() || !s.unreachable.empty()) return kExitNotAll;
    return kExitDone;
}

int List(const Settings& s, Watch& watch) {
    Found found = FindRows(s, watch);
    ApplyKeeps(found.rows, s.rules, true);
    const bool complete = found.searched.complete && found.searched.leftOut == 0;
    switch (s.style) {
    case Style::Table:
    case Style::Log: PrintListTable(stdout, found.rows); break;
    case Style::Json:
        WritePlan(stdout, found.rows, found.places, found.masks, complete, found.searched.leftOut,
                  found.searched.foldersRead);
        break;
    case Style::Nul: {
        std::vector<bool> which(found.rows.size());
        for (std::size_t i = 0; i < found.rows.size(); ++i) which[i] = !found.rows.IsKept(i);
        PrintPaths(stdout, found.rows, which);
        break;
    }
    }
    for (const std::string& line : found.searched.unreadable) Say("cannot read " + line, 4);
    if (!found.searched.complete) Say("stopped: the rows above are those of the folders read so far", 4);
    // The rows found are still right; the reader learns that they are not all there are.
    if (found.searched.leftOut != 0) Say(LeftOutText(found.searched.leftOut) + "; the rows are not all there are", 4);
    return SearchStatus(s, found);
}

int Clean(const Settings& s, Watch& watch) {
    // Files in use would go unnoticed: a clean needs the check, or the caller's word (a dry run
    // says what the clean would do, so it says this too).
    if (!s.ignoreOpenFiles && !platform::OpenFilesCheckable())
        throw Failure{kExitUnreadable, "files in use cannot be told here (this process can take no file lease); "
                                       "nothing was deleted (--ignore-open-files deletes without that check)"};
    Found found = FindRows(s, watch);
    // The deletion checks files in use itself; a clean leaves them to it.
    ApplyKeeps(found.rows, s.rules, false);
    Rows& rows = found.rows;

    CleanResult result;
    std::vector<platform::TrashedFile> trashed;
    result.dryRun = s.dryRun;
    result.trash = s.trash;
    result.complete = found.searched.complete;
    result.leftOut = found.searched.leftOut;
    result.foldersRead = found.searched.foldersRead;
    result.outcomes.assign(rows.size() + 1, DeletionOutcome::NotReached);
    if (result.complete) {
        // The kept rows carry the keep mark: the deletion leaves them, as the window's marked rows.
        // A dry run checks each row as the clean would, its file in use included, and removes
        // nothing: what it says is what the clean would do now.
        DeletionControl control;
        control.uncheckedOpenFilesMayGo = s.ignoreOpenFiles;
        control.checkOnly = s.dryRun;
        if (s.trash) control.trashTime = s.rules.nowNs / 1000000000;
        if (s.trash) control.trashed = &trashed;   // where each file went, in trash mode only
        watch.Follow(control, rows.List());
        result.counts = DeleteListedRows(rows.List(), &control, &result.outcomes);
        watch.Unfollow();
        result.complete = !control.stop.load();
        std::vector<std::size_t> inUse;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (result.outcomes[i] == DeletionOutcome::InUse) inUse.push_back(i);
        KeepInUse(rows, inUse);
    } else {
        result.counts.found = static_cast<int>(rows.size());
        result.counts.notDeleted = result.counts.found;
    }
    // What became of each row is kept, so that the user can see it later and undo a trash run.
    if (!s.dryRun && result.counts.found != 0) {
        RunRecord record;
        record.timeNs = s.rules.nowNs;
        record.words = s.words;
        record.trash = s.trash;
        record.found = result.counts.found;
        record.deleted = result.counts.deleted;
        record.notDeleted = result.counts.notDeleted;
        record.bytesFreed = result.counts.bytesFreed;
        record.bytesTrashed = result.counts.bytesTrashed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            RunRow row{rows.LinuxPath(i), OutcomeKey(rows, i, result.outcomes[i], false), rows.Identity(i).allocated,
                       std::nullopt, {}};
            if (i < trashed.size() && !trashed[i].name.empty()) row.trashed = std::move(trashed[i]);
            record.rows.push_back(std::move(row));
        }
        std::string error;
        if (WriteRunRecord(record, error))
            result.run = record.id;
        else
            Say(error + ": this run cannot be undone", 4);
    }
    switch (s.style) {
    case Style::Table: PrintCleanTable(stdout, rows, result); break;
    case Style::Log: PrintCleanLog(stdout, rows, result, s.journal); break;
    case Style::Json: PrintCleanJson(stdout, rows, found.places, result); break;
    case Style::Nul: {
        std::vector<bool> which(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) which[i] = result.outcomes[i] == DeletionOutcome::Deleted;
        PrintPaths(stdout, rows, which);
        break;
    }
    }
    for (const std::string& line : found.searched.unreadable) Say("cannot read " + line, 4);
    if (!result.complete) Say("stopped: the rows not reached are left alone", 4);
    if (found.searched.leftOut != 0) Say(LeftOutText(found.searched.leftOut) + "; the rows are not all there are", 4);

    std::size_t needLook = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (Failed(rows, i, result.outcomes[i])) ++needLook;
    int status = SearchStatus(s, found);
    if (!result.complete) status = kExitStopped;
    if (status == kExitDone && needLook != 0 && !s.dryRun) status = kExitNotAll;
    // Unattended, the user hears of it on the desktop (when there is one to tell).
    if (s.notify && !s.dryRun && status != kExitDone) {
        const std::size_t look = needLook + found.searched.unreadable.size();
        const std::string summary = status == kExitStopped ? "Kelvane: the clean was stopped"
                                    : look == 1             ? "Kelvane: 1 file or folder needs a look"
                                                            : "Kelvane: " + std::to_string(look) + " files or folders need a look";
        platform::Notify(summary, "See journalctl --user -u kelvane-clean, or run kelvane clean --dry-run.");
    }
    // The program's own trashed files of old runs, while they are still those files.
    if (s.purgeAfterSeconds && !s.dryRun) {
        std::int64_t ageNs = 0;
        if (__builtin_mul_overflow(*s.purgeAfterSeconds, std::int64_t{1000000000}, &ageNs))
            ageNs = std::numeric_limits<std::int64_t>::max();
        const Purged purged = PurgeOldRuns(ageNs, s.rules.nowNs);
        if (purged.files != 0 || purged.left != 0)
            Say("emptied from the trash " + std::to_string(purged.files) + " files of earlier runs (" +
                    SizeText(purged.bytes) + ")" +
                    (purged.left ? "; " + std::to_string(purged.left) + " no longer the ones put there, left alone" : ""),
                6);
    }
    return status;
}

int History() {
    std::vector<std::string> faults;
    const std::vector<RunRecord> runs = ReadRunRecords(false, faults);
    for (const std::string& fault : faults) Say(fault, 4);
    if (runs.empty()) std::printf("No runs recorded (%s).\n", Printable(RunsFolder()).c_str());
    for (const RunRecord& r : runs) {
        const std::time_t seconds = static_cast<std::time_t>(r.timeNs / 1000000000);
        std::tm local {};
        char when[32] = "";
        if (::localtime_r(&seconds, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        std::string line = r.id + "  " + when + "  " + std::to_string(r.found) + " found, " + std::to_string(r.deleted) +
                           (r.trash ? " to the trash" : " deleted") + ", " + std::to_string(r.notDeleted) +
                           " not deleted; " + SizeText(r.trash ? r.bytesTrashed : r.bytesFreed) +
                           (r.trash ? " to the trash" : " freed");
        if (r.trash) line += "; " + std::to_string(r.InTrash()) + " still in the trash";
        line += "  (" + Printable(r.words) + ")\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return faults.empty() ? kExitDone : kExitUnreadable;
}

int Undo(const std::string& id) {
    std::string error;
    std::optional<RunRecord> record = ReadRunRecord(id, error);
    if (!record) throw Failure{kExitUnreadable, error};
    if (!record->trash) throw Failure{kExitUnreadable, "the run " + record->id + " deleted its files for good; "
                                                       "only a run of clean --trash can be undone"};
    const std::vector<std::optional<Restored>> results = UndoRun(*record);
    std::size_t back = 0, left = 0, elsewhere = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) continue;
        const Restored r = *results[i];
        const std::string line = std::string(RestoredWord(r)) + ": " + Printable(record->rows[i].path) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        switch (r) {
        case Restored::Restored: ++back; break;
        case Restored::AlreadyBack:
        case Restored::GoneFromTrash: ++elsewhere; break;
        default: ++left; break;
        }
    }
    const std::string summary = "Run " + record->id + ": " + std::to_string(back) + " put back, " +
                                std::to_string(elsewhere) + " put back or emptied by another program, " +
                                std::to_string(left) + " left in the trash\n";
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    return left == 0 ? kExitDone : kExitNotAll;
}

int ListOrClean(const Invocation& inv) {
    const Settings settings = ResolveSettings(inv);
    for (const std::string& warning : settings.warnings) Say(warning, 4);
    for (const std::string& place : settings.unreachable) Say("cannot search " + place, 4);
    // From here a signal stops the command (also while a plan is read from a pipe).
    Watch watch(::isatty(STDERR_FILENO) == 1);
    return settings.command == Command::Clean ? Clean(settings, watch) : List(settings, watch);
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
        case Command::History: return Finish(History());
        case Command::Undo: return Finish(Undo(inv.run));
        case Command::List:
        case Command::Clean: return Finish(ListOrClean(inv));
        }
    } catch (const Failure& failure) {
        std::fflush(stdout);
        Say(failure.message);
        // Unattended, a clean that could not run is worth a word on the desktop too.
        if (inv.command == Command::Clean && inv.notify && failure.status != kExitStopped)
            platform::Notify("Kelvane: the clean could not run", failure.message);
        return failure.status;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Say(e.what());
        return kExitNotAll;
    }
    return kExitDone;
}

}  // namespace kelvane::cli
