#pragma once
// One breadth-first walk below a folder that serves several patterns from a single read of each
// folder: for each pattern, in the order given, exactly the paths and identities that one
// TFindFile::Execute with Recurse set, that Filter and that attribute mask would leave in Files
// and FileIdentities (same rows, same order, duplicates kept; an unreadable folder adds nothing).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kelvane {

struct PatternMatches {
    std::vector<std::string> files;
    std::vector<platform::EntryIdentity> identities;
};

// directory: a Windows folder path (trailing backslash optional); "" searches nothing.
std::vector<PatternMatches> WalkDrive(const std::string& directory, const std::vector<std::string>& patterns,
                                      std::uint32_t attributeMask);

}  // namespace kelvane
