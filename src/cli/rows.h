#pragma once
// The rows of the command line: the window's rows with what the command line adds to each (its
// Linux path, the mask that found it, and why it is kept, if it is).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/file_system.h"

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
};

struct Kept {
    KeptWhy why = KeptWhy::None;
    std::string detail;         // the package, the process's name, the pattern
    int pid = 0;                // InUse
    std::int64_t ageSeconds = -1;   // TooNew; -1: unknown
};

struct Row {
    std::string linuxPath;
    platform::EntryIdentity identity;
    int checkBox = 0;             // the mask that found it (1..8)
    Kept kept;
};

// The drive a command works on.
struct DriveChoice {
    char letter = 'C';
    std::string root;             // its Linux root folder
};

// The Windows path of a row on the drive (the drive's letter, then the names below its root).
std::string WindowsPath(const DriveChoice& drive, const std::string& linuxPath);

// The word for a reason ("package", "in use", "excluded", "too new").
const char* KeptWord(KeptWhy why);
// The reason back from its word; KeptWhy::None for an unknown word.
KeptWhy KeptFromWord(const std::string& word);
// The reason as a person reads it: "package coreutils", "in use by 1234 (vim)", "excluded by
// /srv/*", "too new (changed 3h ago)".
std::string KeptText(const Kept& kept);

}  // namespace kelvane::cli
