/*
 * Turns rows, and what a clean did to them, into bytes on a stream: a table, NUL-separated paths,
 * a log or JSON. The printers walk the rows by index and read result.outcomes at the same index,
 * so there must be at least one outcome per row. The wording functions ask IsKept first, so a
 * row's keep mark wins over its outcome. Totals come from result.counts while reasons and warnings
 * are counted again from the outcomes, so both must describe the same run. Text output passes
 * names through Printable, and PrintPaths alone writes them raw.
 */
#include "cli/output.h"

#include <map>
#include <set>
#include <utility>

#include "cli/json.h"
#include "cli/plan.h"
#include "platform/paths.h"

namespace kelvane::cli {

namespace {

// Writes by length, so a NUL inside the text goes out too; a failed write shows only in the
// stream's own error state.
void Write(std::FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

// The width counts bytes, not screen columns, which suits the ASCII labels and sizes given here.
// With right true the blanks come first: "4.0 KiB" in 10 gets three blanks before it.
std::string Padded(const std::string& text, std::size_t width, bool right) {
    // Text that is too long comes back whole, never cut; this also keeps the unsigned subtraction
    // below from wrapping round.
    if (text.size() >= width) return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// Only 1 takes the singular, so zero reads "0 rows".
std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The reasons a row was not deleted, in the order the report gives them.
std::string NotDeletedReason(const Rows& rows, std::size_t row, DeletionOutcome outcome) {
    // A marked row is explained by the rule that kept it, whatever its outcome says.
    if (rows.IsKept(row)) return std::string("kept: ") + KeptWord(rows.KeptOf(row).why);
    switch (outcome) {
    case DeletionOutcome::KeptByOtherRow: return "kept: another row of the same file is kept";
    case DeletionOutcome::Changed: return "changed since listed";
    case DeletionOutcome::Replaced: return "replaced since listed";
    case DeletionOutcome::Gone: return "already gone";
    case DeletionOutcome::NoTrash: return "no trash on this file system";
    case DeletionOutcome::InUse: return "kept: in use";
    case DeletionOutcome::InUseUnknown: return "kept: in use: cannot be checked";
    case DeletionOutcome::Unverified: return "identity incomplete";
    case DeletionOutcome::AccessDenied: return "access denied";
    case DeletionOutcome::NotReached: return "not reached (stopped)";
    case DeletionOutcome::Other: return "could not be deleted";
    // Deleted, Trashed and Empty end here, as does KeptByMark on a row without a mark; the empty
    // text tells Reasons::Add to count nothing.
    default: return {};
    }
}

}  // namespace

// Below 1024 the count is exact; above, it is divided by 1024 until it fits a unit. 5242880
// becomes 5120.0 KiB, then prints as "5.0 MiB".
std::string SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The second test stops at the last unit, so anything larger stays in PiB instead of reading
    // past the array.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    // The largest 64-bit count prints as "16384.0 PiB", well within 32 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

namespace {

// Characters a terminal does not show as themselves: controls, and those that reorder the text
// around them or start a new line.
bool Unshown(char32_t c) {
    // In order: C0 controls, DEL with the C1 controls, the Arabic letter mark, the left-to-right
    // and right-to-left marks, the line and paragraph separators with the embeddings and
    // overrides, and the isolates.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Printable's text, with where each character's piece starts in *starts when given.
std::string Escaped(const std::string& bytes, std::vector<std::size_t>* starts) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // The offset is taken before the piece is added, so each entry is a place where the output
        // can be cut without splitting an escape.
        if (starts) starts->push_back(out.size());
        char32_t c = 0;
        // CharacterAt gives the character's length in bytes and sets c. The loop moves on by that
        // length, so it must be at least 1.
        const std::size_t n = CharacterAt(bytes, i, &c);
        char escape[16] = {};
        if (c == '\\') {
            // Doubled so that a name holding the four characters \x0a prints as \\x0a and cannot
            // be taken for an escaped newline.
            out += "\\\\";
        } else if (c >= kNotUtf8 || c < 0x20 || c == 0x7F) {
            // Only bytes[i] is printed, so a byte that is not UTF-8 must come with length 1, or
            // the bytes after it would vanish. The cast to unsigned char keeps a high byte at two
            // digits: 0xE9 gives \xe9, where a negative char would widen to ffffffe9.
            std::snprintf(escape, sizeof escape, "\\x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
            out += escape;
        } else if (Unshown(c)) {
            // The C0 controls and DEL were taken above, so what arrives lies between 0x80 and
            // 0x2069 and four digits are enough.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(bytes, i, n);
        }
        i += n;
    }
    return out;
}

}  // namespace

std::string Printable(const std::string& bytes) { return Escaped(bytes, nullptr); }

std::string PrintableTail(const std::string& bytes, std::size_t width) {
    std::vector<std::size_t> starts;
    const std::string all = Escaped(bytes, &starts);
    if (all.size() <= width) return all;
    // Three bytes go to the dots. A width of 3 or less leaves no room, and as every piece is at
    // least one byte long, the dots then stand alone.
    const std::size_t room = width > 3 ? width - 3 : 0;
    // The starts ascend, so the first tail that fits is the longest. For "abcdefghij" and width 8,
    // room is 5 and start 5 leaves five bytes: "...fghij".
    for (std::size_t start : starts)
        if (all.size() - start <= room) return "..." + all.substr(start);
    // Reached when even the last character's piece is too long, such as a four-byte \x0a with room
    // for two.
    return "...";
}

std::string LeftOutText(std::uint64_t leftOut) {
    return Plural(static_cast<std::size_t>(leftOut), "entry", "entries") +
           " left out, too deep to list: a listing of its folder would be longer than " +
           std::to_string(platform::kMaxLinuxPath) +
           " bytes, the most a Linux path holds (a folder left out stands for all it holds)";
}

std::uint64_t BytesToFree(const Rows& rows, const std::vector<DeletionOutcome>* outcomes) {
    // Device and last inode number name a file, so hard links to it share one key.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const platform::EntryIdentity& id = rows.Identity(i);
        // The empty test must come before inodes.back() is used below. With outcomes given, only
        // Deleted counts, so a row moved to the trash adds nothing.
        if (rows.IsKept(i) || id.empty() || (outcomes && (*outcomes)[i] != DeletionOutcome::Deleted)) continue;
        // insert tells whether the key is new: two listed links to a file with 8192 bytes
        // allocated add 8192, not 16384.
        if (seen.insert({id.device, id.inodes.back()}).second) bytes += id.allocated;
    }
    return bytes;
}

void PrintListTable(std::FILE* out, const Rows& rows) {
    std::size_t kept = 0;
    Write(out, Padded("SIZE", 10, true) + "  ACTION  PATH\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string line = Padded(SizeText(rows.Identity(i).size), 10, true) + "  " +
                           Padded(rows.IsKept(i) ? "keep" : "delete", 6, false) + "  " + Printable(rows.LinuxPath(i));
        if (rows.IsKept(i)) {
            ++kept;
            line += "  (kept: " + Printable(KeptText(rows.KeptOf(i))) + ")";
        }
        line += '\n';
        Write(out, line);
    }
    // This total adds up allocated bytes, each file once, while the SIZE column shows each row's
    // size, so the two need not agree.
    const std::uint64_t bytes = BytesToFree(rows);
    Write(out, Plural(rows.size(), "row", "rows") + ": " + std::to_string(rows.size() - kept) + " to delete, " +
                   SizeText(bytes) + " (" + std::to_string(bytes) + " bytes) to free; " + std::to_string(kept) +
                   " kept\n");
}

// `which` is read by row index and needs an entry for every row.
void PrintPaths(std::FILE* out, const Rows& rows, const std::vector<bool>& which) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!which[i]) continue;
        const std::string path = rows.LinuxPath(i);
        // The path goes out unescaped, so that a program reading it gets the exact name. A Linux
        // path can hold a newline but no NUL, which makes the separator unambiguous; std::string
        // guarantees the NUL after its last byte.
        std::fwrite(path.data(), 1, path.size() + 1, out);   // with its NUL
    }
}

// dryRun changes the word for Deleted alone. A word longer than "in use: cannot be checked" would
// need a wider kOutcomeWidth in PrintCleanTable.
const char* OutcomeWord(const Rows& rows, std::size_t row, DeletionOutcome outcome, bool dryRun) {
    if (rows.IsKept(row)) return "kept";
    switch (outcome) {
    case DeletionOutcome::Deleted: return dryRun ? "would delete" : "deleted";
    case DeletionOutcome::Trashed: return "to the trash";
    case DeletionOutcome::NoTrash: return "no trash here";
    case DeletionOutcome::KeptByMark:
    case DeletionOutcome::KeptByOtherRow: return "kept";
    case DeletionOutcome::Changed: return "changed";
    case DeletionOutcome::Replaced: return "replaced";
    case DeletionOutcome::Gone: return "already gone";
    case DeletionOutcome::InUse: return "in use";
    case DeletionOutcome::InUseUnknown: return "in use: cannot be checked";
    case DeletionOutcome::Unverified: return "identity incomplete";
    case DeletionOutcome::AccessDenied: return "access denied";
    case DeletionOutcome::NotReached: return "not reached";
    case DeletionOutcome::Empty:
    case DeletionOutcome::Other: break;
    }
    return "not deleted";
}

Look LookOf(const Rows& rows, std::size_t row, DeletionOutcome outcome) {
    // Among kept rows only those kept as Unverified ask for a look; the outcome is not consulted.
    if (rows.IsKept(row)) return rows.KeptOf(row).why == KeptWhy::Unverified ? Look::Warning : Look::None;
    switch (outcome) {
    case DeletionOutcome::Deleted:
    case DeletionOutcome::Trashed:
    case DeletionOutcome::Gone:   // done already
    case DeletionOutcome::KeptByMark:
    case DeletionOutcome::KeptByOtherRow:
    case DeletionOutcome::NotReached:   // counted, not listed: a stop says how many
    case DeletionOutcome::Empty: return Look::None;
    case DeletionOutcome::InUse: return Look::Info;   // it goes another time
    case DeletionOutcome::InUseUnknown:
    case DeletionOutcome::NoTrash:
    case DeletionOutcome::Changed:
    case DeletionOutcome::Replaced:
    case DeletionOutcome::Unverified:
    case DeletionOutcome::AccessDenied:
    case DeletionOutcome::Other: return Look::Warning;
    }
    // A value outside the enumerators counts as a warning, so it is shown rather than passed over.
    return Look::Warning;
}

bool Failed(const Rows& rows, std::size_t row, DeletionOutcome outcome) {
    return LookOf(rows, row, outcome) == Look::Warning;
}

// Unlike OutcomeWord, this tells a row kept with another row from one kept by its own mark.
// Programs match on these strings, so rewording one breaks its readers.
const char* OutcomeKey(const Rows& rows, std::size_t row, DeletionOutcome outcome, bool dryRun) {
    if (rows.IsKept(row)) return "kept";
    switch (outcome) {
    case DeletionOutcome::Deleted: return dryRun ? "would_delete" : "deleted";
    case DeletionOutcome::Trashed: return "trashed";
    case DeletionOutcome::NoTrash: return "no_trash";
    case DeletionOutcome::KeptByMark: return "kept";
    case DeletionOutcome::KeptByOtherRow: return "kept_with_another_row";
    case DeletionOutcome::Changed: return "changed";
    case DeletionOutcome::Replaced: return "replaced";
    case DeletionOutcome::Gone: return "gone";
    case DeletionOutcome::InUse: return "in_use";
    case DeletionOutcome::InUseUnknown: return "in_use_unknown";
    case DeletionOutcome::Unverified: return "unverified";
    case DeletionOutcome::AccessDenied: return "access_denied";
    case DeletionOutcome::NotReached: return "not_reached";
    case DeletionOutcome::Empty:
    case DeletionOutcome::Other: break;
    }
    return "failed";
}

namespace {

// The reasons rows were not deleted, each with its count, in the order they first came.
struct Reasons {
    // The map sorts its keys, so the order of arrival is held apart. Every entry here is also a
    // key of count, which is why the printers can use at().
    std::vector<std::string> order;
    std::map<std::string, std::size_t> count;
    void Add(const std::string& reason) {
        if (reason.empty()) return;
        // The old count is compared: a new key starts at 0 and is listed once, and later rows only
        // raise the number.
        if (count[reason]++ == 0) order.push_back(reason);
    }
};

Reasons ReasonsOf(const Rows& rows, const CleanResult& result) {
    Reasons r;
    // Bounded by the rows, not the outcomes, which may hold one more for the list's empty last
    // row.
    for (std::size_t i = 0; i < rows.size(); ++i) r.Add(NotDeletedReason(rows, i, result.outcomes[i]));
    return r;
}

}  // namespace

// The text must hold no newline: journald would take what follows as a new entry without this
// priority. Paths are put through Printable before they come here.
std::string LogLine(int priority, const std::string& text, bool journal) {
    return (journal ? "<" + std::to_string(priority) + ">" : std::string()) + text + "\n";
}

void PrintCleanTable(std::FILE* out, const Rows& rows, const CleanResult& result) {
    // As wide as the longest outcome, "in use: cannot be checked", and a blank.
    constexpr std::size_t kOutcomeWidth = 26;
    Write(out, Padded("OUTCOME", kOutcomeWidth, false) + Padded("SIZE", 10, true) + "  PATH\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeletionOutcome outcome = result.outcomes[i];
        std::string line = Padded(OutcomeWord(rows, i, outcome, result.dryRun), kOutcomeWidth, false) +
                           Padded(SizeText(rows.Identity(i).size), 10, true) + "  " + Printable(rows.LinuxPath(i));
        if (rows.IsKept(i)) line += "  (" + Printable(KeptText(rows.KeptOf(i))) + ")";
        line += '\n';
        Write(out, line);
    }
    const Reasons reasons = ReasonsOf(rows, result);
    const DeletionCounts& c = result.counts;
    std::string report = "\nKelvane report\n";
    // The blank added to the label keeps a gap before the value even when a long reason overruns
    // the 24 columns.
    const auto line = [&report](const std::string& label, const std::string& value) {
        report += Padded(label + " ", 24, false) + value + "\n";
    };
    line("Files found:", std::to_string(c.found));
    if (result.dryRun) {
        line("Files to delete:", std::to_string(c.deleted));
        line("Files to leave:", std::to_string(c.notDeleted));
        for (const std::string& reason : reasons.order) line("  " + reason + ":", std::to_string(reasons.count.at(reason)));
        // In a dry run Deleted means "would be deleted", so the outcomes pick out just those rows.
        // It is an upper bound because a file's blocks stay in use while another link or an open
        // descriptor holds it.
        const std::uint64_t bytes = BytesToFree(rows, &result.outcomes);
        line("Space to free:", SizeText(bytes) + " (" + std::to_string(bytes) + " bytes) at most");
        report += "Nothing was deleted (dry run).\n";
    } else {
        // The same count stands under either label, so in trash mode c.deleted must include the
        // trashed rows.
        line(result.trash ? "Files to the trash:" : "Files deleted:", std::to_string(c.deleted));
        line("Files not deleted:", std::to_string(c.notDeleted));
        for (const std::string& reason : reasons.order) line("  " + reason + ":", std::to_string(reasons.count.at(reason)));
        line("Space freed:", SizeText(c.bytesFreed) + " (" + std::to_string(c.bytesFreed) + " bytes)");
        if (result.trash)
            line("Space in the trash:", SizeText(c.bytesTrashed) + " (" + std::to_string(c.bytesTrashed) +
                                            " bytes), free once the trash is emptied");
    }
    if (!result.complete) report += "Stopped before the end.\n";
    if (result.leftOut != 0) report += LeftOutText(result.leftOut) + ".\n";
    Write(out, report);
}

void PrintCleanLog(std::FILE* out, const Rows& rows, const CleanResult& result, bool journal) {
    const DeletionCounts& c = result.counts;
    // Counted in a pass of their own, because the summary is written first and needs the warnings
    // for both its text and its priority.
    std::size_t warnings = 0;
    std::size_t notReached = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (LookOf(rows, i, result.outcomes[i]) == Look::Warning) ++warnings;
        // Kept rows are passed over, as they would have been left alone without a stop too.
        if (!rows.IsKept(i) && result.outcomes[i] == DeletionOutcome::NotReached) ++notReached;
    }
    // The summary first, so that a log cut short (a journal's rate limit) still has it.
    const int summaryPriority = warnings != 0 || !result.complete || result.leftOut != 0 ? 4 : 5;
    // A dry run over one file of 4096 bytes reads "dry run: 1 file found, 1 to delete, 0 to leave;
    // 4.0 KiB (4096 bytes) to free" after the program's name.
    std::string text = std::string("Kelvane ") + (result.dryRun ? "dry run" : "clean") + ": " + std::to_string(c.found) +
                       (c.found == 1 ? " file found, " : " files found, ") + std::to_string(c.deleted) +
                       (result.dryRun ? " to delete, " : result.trash ? " to the trash, " : " deleted, ") +
                       std::to_string(c.notDeleted) + (result.dryRun ? " to leave; " : " not deleted; ");
    if (result.dryRun) {
        const std::uint64_t bytes = BytesToFree(rows, &result.outcomes);
        text += SizeText(bytes) + " (" + std::to_string(bytes) + " bytes) to free";
    } else {
        text += SizeText(c.bytesFreed) + " (" + std::to_string(c.bytesFreed) + " bytes) freed";
        if (result.trash)
            text += ", " + SizeText(c.bytesTrashed) + " (" + std::to_string(c.bytesTrashed) + " bytes) in the trash";
    }
    text += warnings == 0 ? "" : "; " + std::to_string(warnings) + (warnings == 1 ? " row needs" : " rows need") + " a look";
    Write(out, LogLine(summaryPriority, text, journal));
    const Reasons reasons = ReasonsOf(rows, result);
    // Reasons rank one step below the summary: 5 under a summary of 4, 6 under one of 5.
    for (const std::string& reason : reasons.order)
        Write(out, LogLine(summaryPriority == 4 ? 5 : 6, "  " + reason + ": " + std::to_string(reasons.count.at(reason)), journal));
    if (!result.complete)
        Write(out, LogLine(4, "stopped: " + std::to_string(notReached) + " rows not reached, left alone", journal));
    if (result.leftOut != 0) Write(out, LogLine(4, LeftOutText(result.leftOut), journal));
    // Then the rows that need a look, each with what became of it.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Look look = LookOf(rows, i, result.outcomes[i]);
        if (look == Look::None) continue;
        std::string line = std::string(OutcomeWord(rows, i, result.outcomes[i], result.dryRun)) + ": " +
                           Printable(rows.LinuxPath(i));
        if (rows.IsKept(i)) line += " (" + Printable(KeptText(rows.KeptOf(i))) + ")";
        // A file in use is logged at 6, so a reader who filters for warnings sees only the rows
        // that count as failed.
        Write(out, LogLine(look == Look::Warning ? 4 : 6, line, journal));
    }
}

void PrintCleanJson(std::FILE* out, const Rows& rows, const std::vector<std::string>& places, const CleanResult& result) {
    // Sorted by key, so the order of the reasons in the JSON does not depend on the order of the
    // rows.
    std::map<std::string, std::size_t> reasons;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeletionOutcome outcome = result.outcomes[i];
        if (outcome == DeletionOutcome::Deleted || outcome == DeletionOutcome::Trashed || outcome == DeletionOutcome::Empty)
            continue;
        // Kept rows are split by the rule that kept them, finer than the plain "kept" that the row
        // itself carries below.
        const std::string key = rows.IsKept(i) ? std::string("kept_") + KeptKey(rows.KeptOf(i).why)
                                               : OutcomeKey(rows, i, outcome, result.dryRun);
        ++reasons[key];
    }
    // In a dry run these counts tell what would happen. With 10 found, 7 to delete and 3 to leave,
    // the report says deleted 0, not_deleted 10, would_delete 7 and would_leave 3.
    const DeletionCounts& c = result.counts;
    // Entries left out make "complete" false here even when the clean ran to its end; left_out
    // tells the two cases apart.
    std::string text =
        "{\"kelvane\":\"report\",\"version\":2,\"dry_run\":" + std::string(result.dryRun ? "true" : "false") +
        ",\"complete\":" + (result.complete && result.leftOut == 0 ? "true" : "false") +
        ",\"left_out\":" + std::to_string(result.leftOut) + ",\"folders_read\":" + std::to_string(result.foldersRead) +
        ",\n\"places\":[";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i ? "," : "") + JsonString(places[i]);
    text += "],\n";
    // A dry run deleted nothing; what the clean would delete and leave stands beside.
    text += "\"found\":" + std::to_string(c.found) + ",\"deleted\":" + std::to_string(result.dryRun ? 0 : c.deleted) +
            ",\"not_deleted\":" + std::to_string(result.dryRun ? c.found : c.notDeleted) +
            (result.dryRun
                 ? ",\"would_delete\":" + std::to_string(c.deleted) + ",\"would_leave\":" + std::to_string(c.notDeleted)
                 : std::string()) +
            ",\"not_deleted_by_reason\":{";
    bool first = true;
    for (const auto& [reason, n] : reasons) {
        if (!first) text += ',';
        first = false;
        text += JsonString(reason) + ":" + std::to_string(n);
    }
    const std::uint64_t toFree = result.dryRun ? BytesToFree(rows, &result.outcomes) : 0;
    // A run without a record gives null, not an empty string. bytes_to_free appears only in a dry
    // run, where bytes_freed is 0.
    text += "},\"trash\":" + std::string(result.trash ? "true" : "false") +
            ",\"run\":" + (result.run.empty() ? std::string("null") : JsonString(result.run)) +
            ",\"bytes_trashed\":" + std::to_string(c.bytesTrashed) +
            ",\"bytes_freed\":" + std::to_string(result.dryRun ? 0 : c.bytesFreed) +
            (result.dryRun ? ",\"bytes_to_free\":" + std::to_string(toFree) : std::string()) + ",\n\"rows\":[";
    // The head goes out now and the rows follow one at a time, so a long list is never held as one
    // string. The output is valid JSON only once the closing line is written.
    Write(out, text);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string row(1, '\n');
        row += RowJson(rows, i, OutcomeKey(rows, i, result.outcomes[i], result.dryRun));
        // JSON allows no comma after the last element; without rows the array stays empty.
        if (i + 1 < rows.size()) row += ',';
        Write(out, row);
    }
    Write(out, "\n]}\n");
}

}  // namespace kelvane::cli
