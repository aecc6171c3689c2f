#pragma once
// One breadth-first walk below a folder that serves several patterns from a single read of each
// folder: for each pattern, in the order given, exactly the paths and identities that one
// TFindFile::Execute with Recurse set, that Filter and that attribute mask would leave in Files
// and FileIdentities (same rows, same order, duplicates kept; an unreadable folder adds nothing).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "search/finder.h"

namespace kelvane {

struct PatternMatches {
    std::vector<std::string> files;
    std::vector<platform::EntryIdentity> identities;
};

// How many threads read folders. The walk starts with `readers` and, when it finds itself waiting
// for the disk (a cold cache), goes up to `coldReaders`.
struct WalkOptions {
    unsigned readers = 0;        // 0: chosen for the machine (and coldReaders too)
    unsigned coldReaders = 0;    // 0: as many as `readers` when that is given
    bool assumeCold = false;     // tests: take every folder as read from the disk
};

// Lets another thread follow a walk and stop it (commands/run_command.h says how the threads share
// it; the walk's own threads are described in drive_walk.cpp). After a stop no further folder is
// read and the walk returns the rows of the folders read so far, in the order of a complete walk
// (a folder not read adds nothing, nor does anything below it).
struct WalkControl {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> found{0};   // rows so far (an entry matching two patterns counts twice)
    // Entries the walk had to leave out, as a listing of their folder would be longer than a
    // Linux path (ListingFits), as the finder does: each match so left out, and each subfolder not
    // entered (standing for all it holds). Counted for the caller's report; no row is added.
    std::atomic<std::uint64_t> leftOut{0};
    std::atomic<std::uint64_t> foldersRead{0};   // folders listed so far
    std::function<void()> afterFolder;     // may be empty; runs on the reading thread after each folder
    // May be empty; asked on a reading thread for each subfolder found (its Windows path, ending
    // with a backslash) before it is read: false leaves it and everything below it unread, as if
    // it were not there (an exclusion that takes the whole folder). Several readers may ask at once.
    std::function<bool(const std::string& folder)> enterFolder;
    // May be empty; told on a reading thread of each folder that could not be opened or listed
    // (its Windows path, ending with a backslash, and the error). Several readers may call it at once.
    std::function<void(const std::string& folder, platform::DWORD error)> unreadable;
    // May be empty; runs on the reading thread after each folder, with the folder's Windows path
    // (ends with a backslash). Several readers may call it at once.
    std::function<void(const std::string& folder)> folderRead;
};

// directory: a Windows folder path (trailing backslash optional); "" searches nothing. Patterns
// hold no folder separator. control may be null.
std::vector<PatternMatches> WalkDrive(const std::string& directory, const std::vector<std::string>& patterns,
                                      std::uint32_t attributeMask, WalkControl* control = nullptr,
                                      const WalkOptions& options = {});

// True when one WalkDrive over finder.Directory gives, for each pattern, what finder.Execute with
// that Filter would: the finder recurses, has no event handler that could see or steer the run,
// its abort flag is clear, and no pattern holds a folder separator.
bool WalkServes(const TFindFile& finder, const std::vector<std::string>& patterns);

}  // namespace kelvane
