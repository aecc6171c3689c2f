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

// Steering a walk from another thread. stop: the readers start no further folder and the walk
// returns the rows of the folders read so far, in the order a complete walk gives them. found: the
// rows found so far (an entry matching two patterns counts twice), for progress. afterFolder
// (tests): runs on a reading thread after each folder is read; it may block to hold the walk.
struct WalkControl {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> found{0};
    std::function<void()> afterFolder;
};

// directory: a Windows folder path (trailing backslash optional); "" searches nothing. Patterns
// hold no folder separator.
std::vector<PatternMatches> WalkDrive(const std::string& directory, const std::vector<std::string>& patterns,
                                      std::uint32_t attributeMask, WalkControl* control = nullptr);

// True when one WalkDrive over finder.Directory gives, for each pattern, what finder.Execute with
// that Filter would: the finder recurses, has no event handler that could see or steer the run,
// its abort flag is clear, and no pattern holds a folder separator.
bool WalkServes(const TFindFile& finder, const std::vector<std::string>& patterns);

}  // namespace kelvane
