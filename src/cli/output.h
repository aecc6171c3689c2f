#pragma once
// What the command line prints: the rows as a table, as NUL-separated paths, and the clean
// report as text or JSON (the plan itself is in plan.h). Everything goes to the stream given;
// nothing here decides what to keep or delete.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "cli/rows.h"

namespace kelvane::cli {

// "0 B", "512 B", "4.0 KiB", "1.2 MiB", "3.4 GiB".
std::string SizeText(std::uint64_t bytes);
// A name or message as a terminal line shows it, one way only: a backslash as \\, control bytes
// (C0, DEL) and bytes that are not part of valid UTF-8 as \xNN, C1 controls and the characters
// that reorder or break a line (bidirectional controls, line and paragraph separators) as \uNNNN.
std::string Printable(const std::string& bytes);
// The end of Printable(bytes) that fits in `width` bytes, after "..." when it had to be cut; cut
// between the escapes, never inside one.
std::string PrintableTail(const std::string& bytes, std::size_t width);

// What a search left out because the paths were too long, as one sentence without its full stop.
std::string LeftOutText(std::uint64_t leftOut);

// The bytes the rows to delete hold, each file once: the rows not kept and, with outcomes given
// (a dry run's), only those that would go.
std::uint64_t BytesToFree(const Rows& rows, const std::vector<DeletionOutcome>* outcomes = nullptr);

// list: one line per row (size, what clean does with it, path, why kept) and a total line. What
// is done stands before the path, so that no name can make a row to delete look kept.
void PrintListTable(std::FILE* out, const Rows& rows);
// The paths of the rows `which` says, each followed by a NUL byte.
void PrintPaths(std::FILE* out, const Rows& rows, const std::vector<bool>& which);

// What a clean did to each row (DeletionOutcome), or would do (dry run: the deletion only checked,
// Deleted meaning "would be deleted", and the counts what would be).
struct CleanResult {
    std::vector<DeletionOutcome> outcomes;   // one per row (and one more, for the list's empty last row)
    DeletionCounts counts;
    bool dryRun = false;
    bool complete = true;                    // not stopped
    std::uint64_t leftOut = 0;               // entries the search left out, their paths too long
    std::uint64_t foldersRead = 0;           // folders the search read
    bool trash = false;                      // the trash mode
    std::string run;                         // the id of the run's record ("" when none was written)
};

// The word for a row's outcome as a person reads it ("deleted", "kept", "changed"...), and its
// stable key in JSON ("deleted", "would_delete", "in_use_unknown"; docs/json.md).
const char* OutcomeWord(const Rows& rows, std::size_t row, DeletionOutcome outcome, bool dryRun);
const char* OutcomeKey(const Rows& rows, std::size_t row, DeletionOutcome outcome, bool dryRun);

// Whether a row needs a look from whoever reads a log: None (deleted, gone already, kept by a
// rule, not reached: a stop counts those), Info (in use: it goes another time), Warning (changed,
// replaced, refused, its use cannot be told, listed without stamps).
enum class Look : std::uint8_t { None, Info, Warning };
Look LookOf(const Rows& rows, std::size_t row, DeletionOutcome outcome);
// True when the row needs a look as a warning: it makes a clean's status 1.
bool Failed(const Rows& rows, std::size_t row, DeletionOutcome outcome);

// One line of a log: under the journal (journal), led by its priority ("<4>"), as journald reads
// it from a stream (4 warning, 5 notice, 6 info).
std::string LogLine(int priority, const std::string& text, bool journal);

// Every row in columns, then the report (a terminal, or --verbose).
void PrintCleanTable(std::FILE* out, const Rows& rows, const CleanResult& result);
// For a log: a summary first, then the counts by reason, then only the rows that need a look.
void PrintCleanLog(std::FILE* out, const Rows& rows, const CleanResult& result, bool journal);
void PrintCleanJson(std::FILE* out, const Rows& rows, const std::vector<std::string>& places, const CleanResult& result);

}  // namespace kelvane::cli
