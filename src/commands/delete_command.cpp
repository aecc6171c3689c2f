/*
 * Deletes the files listed in the window, or moves them to the trash, then reports the result and
 * can undo the last trash run. A deletion passes through RunCommand in two steps: the first works
 * through the rows and writes a run record while the list still holds them, the second replaces
 * the list with a report and updates the status. The two share a DeletionControl, which also
 * carries the stop flag and the progress. The id of a trash run stays in the window state, and the
 * undo reads its record back through that id.
 */
#include "commands/delete_command.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <memory>
#include <utility>

#include "clean/run_records.h"
#include "commands/run_command.h"
#include "commands/window_state.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "search/result_list.h"
#include "settings/mask_settings.h"

namespace kelvane {

// Builds a fixed layout of five rows. The done step of DeleteListedFiles sizes the list to 5 and
// reads rows 3 and 4 again for its announcement, so a change of order or number here must be made
// there too.
std::vector<std::string> DeletionReport(const DeletionCounts& counts) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(counts.found),
            "Файлов удалено - " + std::to_string(counts.deleted),
            "Файлов не удалялось - " + std::to_string(counts.notDeleted)};
}

// Divides by 1024 until the value fits its unit, then rounds: 1536 bytes become 1.5 and give "1,5
// КБ", while 20480 give "20 КБ".
std::string SizeForStatus(std::uint64_t bytes) {
    const char* units[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second condition stops at the last unit, so a huge size stays in ТБ and the index never
    // runs past the array.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 10.0)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    std::string out = text;
    if (const std::size_t dot = out.find(".0 "); dot != std::string::npos) out.erase(dot, 2);   // "8 КБ", not "8,0 КБ"
    // This comes after the search for ".0 ", which needs the dot still in place.
    if (const std::size_t dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
    return out;
}

namespace {

// The record of a window's deletion, for the history and the undo: the rows' Linux paths and
// what became of each.
std::string RecordDeletion(const ResultList& list, const std::vector<DeletionOutcome>& outcomes,
                           std::vector<platform::TrashedFile>& trashed, const DeletionCounts& counts, bool trash) {
    RunRecord record;
    record.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    record.words = trash ? "the window's deletion to the trash" : "the window's deletion";
    record.trash = trash;
    record.found = counts.found;
    record.deleted = counts.deleted;
    record.notDeleted = counts.notDeleted;
    record.bytesFreed = counts.bytesFreed;
    record.bytesTrashed = counts.bytesTrashed;
    for (int row = 0; row < list.RowCount(); ++row) {
        const std::string& text = list.RowText(row);
        // Outcomes are matched to rows by index, so a row without text or beyond the outcomes gets
        // no entry in the record.
        if (text.empty() || row >= static_cast<int>(outcomes.size())) continue;
        const DeletionOutcome outcome = outcomes[static_cast<std::size_t>(row)];
        std::string path;
        // The keep mark is part of the row's text, not of the path, so it is cut off before the
        // conversion. A text with no Linux form is recorded as it stands.
        if (!platform::LinuxPathInto(HasKeepMark(text) ? std::string_view(text).substr(KeepMark.size()) : text, path))
            path = text;
        RunRow r{path,
                 outcome == DeletionOutcome::Trashed   ? "trashed"
                 : outcome == DeletionOutcome::Deleted ? "deleted"
                                                       : "not_deleted",
                 list.RowIdentity(row).allocated, std::nullopt, {}};
        // Outside trash mode the vector is empty and the size test fails. The entry is moved out,
        // so the caller's vector is used up by this call.
        if (static_cast<std::size_t>(row) < trashed.size() && !trashed[static_cast<std::size_t>(row)].name.empty())
            r.trashed = std::move(trashed[static_cast<std::size_t>(row)]);
        record.rows.push_back(std::move(r));
    }
    std::string error;
    // An empty id tells the done step that no record was written.
    return WriteRunRecord(record, error) ? record.id : std::string();
}

}  // namespace

void DeleteListedFiles(WindowState& w) {
    if (w.Busy()) return;
    auto control = std::make_shared<DeletionControl>();
    control->beforeRow = w.hooks.beforeRow;
    control->workers = w.hooks.deletionWorkers;
    const bool trash = w.trashMode;
    if (trash)
        control->trashTime = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Files in use would go unnoticed: only with the user's word (a few system calls to find out).
    if (!platform::OpenFilesCheckable()) {
        // A refusal leaves here before RunCommand, with the list and the status untouched.
        if (!w.View().confirm(std::string(kUncheckedOpenFilesQuestion))) return;
        control->uncheckedOpenFilesMayGo = true;
    }
    // The progress shown meanwhile goes at the end: the status keeps the text it had, or says that
    // the deletion was stopped, so that the files not reached do not read as failures.
    const auto rows = static_cast<std::size_t>(w.results.RowCount());
    CommandStart start;
    start.activity = Activity::Deleting;
    start.restoreStatus = true;
    start.deletion = control;
    start.progressTotal = static_cast<std::uint64_t>(rows);
    // What became of each row, for the record the work writes when it is done.
    struct Done {
        DeletionCounts counts;
        std::string run;
    };
    RunCommand(
        w, std::move(start),
        // The list itself, read in place (commands/run_command.h says why that is safe).
        [control, trash, &list = std::as_const(w.results)] {
            std::vector<DeletionOutcome> outcomes;
            std::vector<platform::TrashedFile> trashed;
            if (trash) control->trashed = &trashed;   // where each file went, in trash mode only
            Done done;
            done.counts = DeleteListedRows(list, control.get(), &outcomes);
            // The vector is local to this step, but the done step keeps the control alive, so the
            // pointer must not outlive the vector.
            control->trashed = nullptr;
            // The record needs the rows' paths, which the done step clears, so it is written here.
            // A run that deleted nothing leaves no record.
            if (done.counts.deleted != 0) done.run = RecordDeletion(list, outcomes, trashed, done.counts, trash);
            return done;
        },
        [control, rows, trash](WindowState& win, Done done) {
            const DeletionCounts& counts = done.counts;
            // Stopped: asked to, before the last row was handled.
            const bool stopped = control->stop.load(std::memory_order_relaxed) &&
                                 control->done.load(std::memory_order_relaxed) < rows;
            if (stopped) win.SetLabel3(std::string(kDeletionStoppedStatus));
            // In the trash, nothing was freed: the status says how much the trash holds of it.
            if (trash && !stopped && counts.deleted != 0)
                win.SetLabel3(std::string(kTrashedStatus) + SizeForStatus(counts.bytesTrashed));
            // Only a trash run replaces the id, so a permanent deletion leaves an earlier trash
            // run open to undo.
            if (trash && !done.run.empty()) win.lastRun = done.run;
            win.ClearResults();
            ResultList& list = win.results;
            list.SetRowCount(5);
            const std::vector<std::string> report = DeletionReport(counts);
            for (int row = 0; row < 5; ++row) list.SetRowText(row, report[static_cast<std::size_t>(row)]);
            win.SetDeleteIndicator(false, CaptionColor::Red);
            win.View().announce(std::string(stopped ? kDeletionStopped : kDeletionFinished) + ". " + report[3] + ". " +
                                report[4] + "." +
                                (trash && counts.deleted != 0
                                     ? " " + std::string(kTrashedStatus) + SizeForStatus(counts.bytesTrashed) + "."
                                     : std::string()));
        });
}

// Changes both the window's mode and the stored setting, or neither while a command is running.
void SetTrashMode(WindowState& w, bool on) {
    if (w.Busy()) return;
    w.trashMode = on;
    StoreTrashSetting(on);
}

// The record is read anew on each call, and one that cannot be read counts as nothing to undo.
bool CanUndoLastDeletion(const WindowState& w) {
    if (w.lastRun.empty()) return false;
    std::string error;
    const std::optional<RunRecord> record = ReadRunRecord(w.lastRun, error);
    return record && record->InTrash() != 0;
}

void UndoLastDeletion(WindowState& w) {
    if (w.Busy() || w.lastRun.empty()) return;
    std::string error;
    std::optional<RunRecord> record = ReadRunRecord(w.lastRun, error);
    if (!record || record->InTrash() == 0) return;
    int back = 0;
    int left = 0;
    for (const std::optional<Restored>& r : UndoRun(*record)) {
        if (!r) continue;
        // A file already back counts as restored, and one gone from the trash counts in neither
        // number. One Restored, one AlreadyBack, one GoneFromTrash and one other result give back
        // = 2 and left = 1.
        if (*r == Restored::Restored || *r == Restored::AlreadyBack) ++back;
        else if (*r != Restored::GoneFromTrash) ++left;
    }
    const std::string status =
        std::string(kUndoneStatus) + std::to_string(back) + (left ? std::string(kUndoLeftStatus) + std::to_string(left) : "");
    w.SetLabel3(status);
    w.View().announce(status + ".");
}

}  // namespace kelvane
