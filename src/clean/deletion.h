#pragma once
// Deletion of the files that listed rows name. Plain values in, counts out: the command that shows
// the report makes its text. The rows are handed out by folder to a few threads, each with its own
// platform::DeletionSession (each folder resolved once, by one of them); the rows of one folder go
// top down, and rows naming one file go top down on one thread. A marked or empty row is counted
// and never touched, and neither is its file through any other row (the same file listed twice,
// by two masks or under two of its names); a row's file is deleted
// only while it is still the entry the search listed, files held open stay (checked at each file:
// platform::DeletionSession), and no file's mode is changed. A row whose file an earlier row of
// the same deletion removed counts as deleted.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "search/result_list.h"

namespace kelvane {

// One row as the list holds it: its text (maybe with the keep mark) and, for a row the search
// listed, who its entry was.
struct ListedRow {
    std::string text;
    platform::EntryIdentity identity;
};

// found = marked + unmarked non-empty rows; deleted = files actually removed; notDeleted = the rest.
// bytesFreed: the blocks of the deleted files whose last name went (a file in use never goes, so
// they are free at once); bytesTrashed: those of the files moved to the trash, which free nothing
// (deleted counts those files too).
// openFilesUnchecked: nothing was deleted, as files in use cannot be told here
// (platform::OpenFilesCheckable) and the caller did not agree to go on without that check.
struct DeletionCounts {
    int found = 0;
    int deleted = 0;
    int notDeleted = 0;
    std::uint64_t bytesFreed = 0;
    std::uint64_t bytesTrashed = 0;
    bool openFilesUnchecked = false;
};

// What became of one row.
enum class DeletionOutcome : std::uint8_t {
    NotReached,      // the deletion stopped before it
    Empty,           // an empty row: no file
    Deleted,         // its file went (with this row, or with an earlier row naming the same file)
    Trashed,         // its file went to the trash of its file system (the trash mode)
    NoTrash,         // the trash mode, and its file system has no trash that may be used: it stays
    KeptByMark,      // the keep mark: never touched
    KeptByOtherRow,  // its file is another row's too, and that row has the keep mark: never touched
    Changed,         // the listed file, but its size, modification or status-change time changed
    Replaced,        // another entry at its place, or a folder on its way replaced (by a link...)
    Gone,            // nothing at its place any more (it, or a folder on its way, was removed)
    InUse,           // a process holds it open (a descriptor, a mapping, a running program...)
    InUseUnknown,    // whether a process holds it cannot be told (no lease can be had on it)
    Unverified,      // listed without the stamps that would show a change: it cannot be told unchanged
    AccessDenied,    // a folder, a special file, a read-only file of another user, no right to remove
    Other,           // anything else (a path too long, a read-only medium...)
};

// Steering a deletion from another thread (commands/run_command.h says how the threads share it):
// stop ends it between two files (on every thread; the rows not reached stay as they are); done
// counts the rows handled so far, and current is a row one of the threads handles now (the one
// begun last; kNoRow before the first); beforeRow (tests) runs on the deleting thread that is about
// to handle row n. uncheckedOpenFilesMayGo (set before the start): where
// files in use cannot be told, the user agreed that the files go without that check; without it
// such a deletion deletes nothing, and such a file stays. checkOnly (set before the start): every
// row is checked as the deletion would check it, the in-use check included, and no file is
// removed; Deleted (and the counts' deleted and bytesFreed) then tell what would go.
struct DeletionControl {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> done{0};
    static constexpr std::size_t kNoRow = ~std::size_t{0};
    std::atomic<std::size_t> current{kNoRow};
    std::function<void(std::size_t row)> beforeRow;
    bool uncheckedOpenFilesMayGo = false;
    bool checkOnly = false;
    // Set before the start: the trash mode (platform::DeletionSessionOptions::trashTime), each
    // file moved to its file system's trash; trashed, when given, gets where each row's went (one
    // per row, an empty name for a row whose file did not go there).
    std::optional<std::int64_t> trashTime;
    std::vector<platform::TrashedFile>* trashed = nullptr;
    // How many threads delete: 0, the default (DefaultDeletionWorkers; one while beforeRow is set,
    // so that a hold at a row holds the whole deletion); set before the start.
    unsigned workers = 0;
};

// The deletion's threads when nobody fixes them: one per core, at most kMaxDefaultDeletionWorkers
// (measured on two cores: four threads gained nothing over two; bench/README.md).
inline constexpr unsigned kMaxDefaultDeletionWorkers = 2;
unsigned DefaultDeletionWorkers();

// outcomes, when given, gets one outcome per row (the rows not reached: NotReached).
DeletionCounts DeleteListedRows(const std::vector<ListedRow>& rows, DeletionControl* control = nullptr,
                                std::vector<DeletionOutcome>* outcomes = nullptr);
// The same over the list's own rows, read in place: the caller keeps the list unchanged meanwhile
// (the deletion command's read-only share of the window's list, commands/run_command.h).
DeletionCounts DeleteListedRows(const ResultList& rows, DeletionControl* control = nullptr,
                                std::vector<DeletionOutcome>* outcomes = nullptr);

}  // namespace kelvane
