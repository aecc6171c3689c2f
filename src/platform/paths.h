#pragma once
// Mapping between Windows paths (the core's) and Linux paths.
//
//   X:\a\b            -> drive X's root + "/a/b"  ('/' is a separator too)
//   \\?\unix\srv\x    -> "/srv/x"                  (a Linux path on no drive)
// Anything else (a relative path, an unknown drive letter, "" ) names nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace kelvane::platform {

// A Windows path split for link-free resolution: the folder to start from, the device that every
// step must stay on (0: none, for \\?\unix paths) and the names below it, in order.
struct SplitPath {
    std::string startFolder;            // Linux path: the drive root, or "/" for \\?\unix
    std::uint64_t device = 0;           // 0 when the walk may cross devices
    bool onDrive = false;               // true for X:\ paths
    char letter = 0;                    // the drive letter for X:\ paths
    std::vector<std::string> names;     // path components below startFolder; "." and empty ones dropped
    bool hasDotDot = false;             // a ".." component was present (such paths are refused)
};

// nullopt when the path names nothing.
std::optional<SplitPath> SplitWindowsPath(std::string_view windowsPath);

// The Linux path for a Windows path, or nullopt.
std::optional<std::string> ToLinuxPath(std::string_view windowsPath);

// The Windows form of an absolute Linux path: X:\... on the drive whose root is its longest prefix,
// else \\?\unix\... . A relative Linux path gives "".
std::string ToWindowsPath(std::string_view linuxPath);

}  // namespace kelvane::platform
