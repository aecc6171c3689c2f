#pragma once
// The rows of the command line: the window's rows with what the command line adds to each (the
// mask that found it, and why it is kept, if it is).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "search/result_list.h"

namespace kelvane::cli {

// Why a row is kept. The command line never deletes a kept row.
enum class KeptWhy : std::uint8_t {
    None,       // to delete
    Package,    // an installed package owns it (the window lists it with the keep mark)
    Folder,     // a folder whose name matched: the deletion never removes one
    InUse,      // a process holds it open
    Excluded,   // an --exclude pattern matches its path
    TooNew,     // changed less than --older-than ago (or its age is unknown)
    InPlan,     // the plan says to keep it, for a reason of its own
    Protected,  // below a protected folder (the system's own) that the user did not name
    Unverified, // listed without the stamps that show a change (or so written in the plan): it
                // could not be told unchanged, and the deletion never takes such a row
};

struct Kept {
    KeptWhy why = KeptWhy::None;
    std::string detail;         // the package, the process's name, the pattern
    int pid = 0;                // InUse
    std::int64_t ageSeconds = -1;   // TooNew; -1: unknown
};

// The rows of one command, held as the window holds its list (a ResultList: a search's rows are
// taken over without a copy; a kept row's text carries the keep mark, so that the deletion leaves
// it as it leaves the window's marked rows), with the mask and the reason to keep beside each.
// Rows may lie on several drives: each row's text is its full Windows path.
class Rows {
public:
    // A group of rows as the search gives them: Windows paths (a package's file behind the keep
    // mark, which makes it kept for that reason) and their identities, all found by checkBox.
    void AppendGroup(std::vector<std::string>&& texts, std::vector<platform::EntryIdentity>&& identities,
                     int checkBox);
    // One row by its Linux path (a plan's), kept for `kept` unless that is None. False, and no row,
    // when the path lies on no drive.
    bool Append(const std::string& linuxPath, platform::EntryIdentity identity, int checkBox, Kept kept);

    std::size_t size() const { return boxes_.size(); }
    std::string LinuxPath(std::size_t row) const;
    // The Windows path, without the keep mark.
    std::string WindowsText(std::size_t row) const;
    const platform::EntryIdentity& Identity(std::size_t row) const;
    int CheckBox(std::size_t row) const { return boxes_[row]; }
    const Kept& KeptOf(std::size_t row) const;
    bool IsKept(std::size_t row) const { return keptAt_[row] != 0; }
    // Keeps the row for this reason (the first reason stays; an empty detail is filled in).
    void Keep(std::size_t row, Kept kept);

    // The rows as the deletion takes them (one more, empty, at the end).
    const ResultList& List() const { return list_; }

private:
    ResultList list_;
    std::vector<std::uint8_t> boxes_;
    std::vector<std::uint32_t> keptAt_;   // 0: not kept; else 1 + the index in kept_
    std::vector<Kept> kept_;
};

// The word for a reason ("package", "in use", "excluded", "too new", "identity incomplete").
const char* KeptWord(KeptWhy why);
// The reason back from its word; KeptWhy::None for an unknown word (plans of the first version).
KeptWhy KeptFromWord(const std::string& word);
// The reason's stable key in JSON ("package", "in_use", "too_new"; docs/json.md), and back.
const char* KeptKey(KeptWhy why);
KeptWhy KeptFromKey(const std::string& key);
// The reason as a person reads it: "package coreutils", "in use by 1234 (vim)", "excluded by
// /srv/*", "too new (changed 3h ago)".
std::string KeptText(const Kept& kept);

}  // namespace kelvane::cli
