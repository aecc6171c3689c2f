#pragma once
// The record of every clean, and the way back from one: each clean that deleted or trashed
// anything writes what became of each of its rows to the user's state folder
// ($XDG_STATE_HOME/kelvane/runs, else ~/.local/state/kelvane/runs; one JSON file a run, the user's
// own, mode 0600). A run whose files went to the trash can be undone: each file goes back where it
// was, only while it is still the file put in the trash and nothing has taken its place; and its
// trashed files can be purged for good after some time, only those its record names and only
// while they are still the files put there. Nothing else in the trash is touched. Nothing throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace kelvane {

// One row of a run: its Linux path, what became of it (a stable key: "deleted", "trashed",
// "kept", "in_use"...), its bytes, and where it went in the trash, if it did.
struct RunRow {
    std::string path;
    std::string outcome;
    std::uint64_t bytes = 0;
    std::optional<platform::TrashedFile> trashed;
    // What became of a trashed file since: "" (in the trash), "restored", "purged", or why it is
    // no longer the program's to touch ("gone from the trash", "changed in the trash").
    std::string since;
};

struct RunRecord {
    std::string id;                  // made by WriteRunRecord: the time, to the microsecond, sortable
    std::int64_t timeNs = 0;         // when the clean ended
    std::string words;               // the command line or the window's command, as a person reads it
    bool trash = false;              // the trash mode
    int found = 0;
    int deleted = 0;                 // deleted or trashed
    int notDeleted = 0;
    std::uint64_t bytesFreed = 0;
    std::uint64_t bytesTrashed = 0;
    std::vector<RunRow> rows;
    // The trashed rows still in the trash (since is "").
    std::size_t InTrash() const;
};

// The folder of the records ("" without a home folder).
std::string RunsFolder();

// Writes a new record (its id made here and set in record.id). False, with a one-line reason.
bool WriteRunRecord(RunRecord& record, std::string& error);
// Writes a record again under its id (after an undo or a purge).
bool RewriteRunRecord(const RunRecord& record, std::string& error);

// Every record, oldest first; withRows: the rows too. A record that cannot be read is named in
// faults and left out.
std::vector<RunRecord> ReadRunRecords(bool withRows, std::vector<std::string>& faults);
// One record by its id ("" or "last": the newest). Nothing, with a reason, when there is none.
std::optional<RunRecord> ReadRunRecord(const std::string& id, std::string& error);

// What putting one trashed row back gave.
enum class Restored : std::uint8_t {
    Restored,        // back where it was
    AlreadyBack,     // another program put it back already (the file is at its place again)
    GoneFromTrash,   // no longer in the trash (emptied by another program): nothing to put back
    ChangedInTrash,  // another file, or this one changed, under its name in the trash: left there
    PlaceTaken,      // something is at its place: left in the trash
    FolderGone,      // its folder is gone (or is a link now): left in the trash
    Failed,          // anything else: left in the trash
};
const char* RestoredWord(Restored r);

// Puts every trashed file of the run back that is still the program's to put back, and records
// what became of each (the record is written again). One result per row (rows that did not go to
// the trash, or went back before, get nothing).
std::vector<std::optional<Restored>> UndoRun(RunRecord& record);

// What a purge did: files removed for good, and their bytes; files no longer the program's.
struct Purged {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t left = 0;    // gone from the trash or changed there: not touched
};
// Removes for good the trashed files of the runs that ended more than ageNs before nowNs, still
// the files put there; their records say so.
Purged PurgeOldRuns(std::int64_t ageNs, std::int64_t nowNs);

}  // namespace kelvane
