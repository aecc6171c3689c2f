#pragma once
// Mapping between Windows paths (the core's) and Linux paths: the one rule, read in one place
// (ReadWindowsPath), which the path functions below, the file operations and the package marks
// all go through.
//
//   X:\a\b            -> drive X's root + "/a/b"  ('/' is a separator too)
//   \\?\unix\srv\x    -> "/srv/x"                  (a Linux path on no drive)
// Anything else (a relative path, an unknown drive letter, "" ) names nothing, and so does a path
// with a ".." name or one whose Linux path is longer than kMaxLinuxPath.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace kelvane::platform {

// Linux's PATH_MAX counts the terminating NUL: a path may hold 4095 bytes.
inline constexpr std::size_t kMaxLinuxPath = 4095;

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// "." or "..": the names a folder lists for itself and its parent.
inline bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// Where a Windows path starts on Linux, as ReadWindowsPath reads it.
struct PathStart {
    const Drive* drive = nullptr;   // an X:\ path's drive, in the list read against; null for \\?\unix
    std::string_view folder;        // the Linux folder the names lie below: the drive's root, or "/"
    std::size_t linuxLength = 0;    // the length of the Linux path the folder and the names make
    bool hasDotDot = false;         // a ".." name was read: the path names nothing
};

// The one reading of a Windows path, without copies and without allocating: sets `start` (before
// any name is passed on), then calls onName(name) for each name below it, in order ("." and empty
// names skipped; ".." passed on and noted). False when the path is not in either form or names an
// unknown drive (no name is passed on then), or when its Linux path would be longer than
// kMaxLinuxPath. The names view windowsPath; start.drive and start.folder view `drives`.
template <class OnName>
bool ReadWindowsPath(std::string_view windowsPath, const DriveList& drives, PathStart& start, OnName&& onName);

// The Linux path of a Windows path into out, as ToLinuxPath gives it, reusing out's memory (so
// no allocation once it is large enough). False when the path names nothing (out is then left
// unspecified). Without a list, against the drives as this thread last saw them.
bool LinuxPathInto(std::string_view windowsPath, const DriveList& drives, std::string& out);
bool LinuxPathInto(std::string_view windowsPath, std::string& out);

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

// nullopt when the path is in neither form, names an unknown drive or is too long; a path with
// ".." is split, with hasDotDot set.
std::optional<SplitPath> SplitWindowsPath(std::string_view windowsPath);
// The Linux path of a split path: its start folder and names joined as ToLinuxPath joins them.
std::string LinuxPathOf(const SplitPath& split);

// The Linux path for a Windows path, or nullopt.
std::optional<std::string> ToLinuxPath(std::string_view windowsPath);

// The Windows form of an absolute Linux path: X:\... on the drive whose root is its longest prefix,
// else \\?\unix\... . A relative Linux path gives "".
std::string ToWindowsPath(std::string_view linuxPath);

// ---- ReadWindowsPath ----

// "\\?\unix" followed by a separator; "unix" in any case, either slash accepted.
inline bool HasUnixPrefix(std::string_view p) {
    constexpr std::string_view tag = "unix";
    if (p.size() < 9) return false;
    if (!IsPathSeparator(p[0]) || !IsPathSeparator(p[1]) || p[2] != '?' || !IsPathSeparator(p[3])) return false;
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (static_cast<char>(p[4 + i] | 0x20) != tag[i]) return false;
    return IsPathSeparator(p[8]);
}

template <class OnName>
bool ReadWindowsPath(std::string_view windowsPath, const DriveList& drives, PathStart& start, OnName&& onName) {
    start = PathStart{};
    std::string_view rest;
    if (HasUnixPrefix(windowsPath)) {
        start.folder = "/";
        rest = windowsPath.substr(9);
    } else if (windowsPath.size() >= 3 && IsAsciiLetter(windowsPath[0]) && windowsPath[1] == ':' &&
               IsPathSeparator(windowsPath[2])) {
        start.drive = drives.Find(windowsPath[0]);
        if (!start.drive) return false;
        start.folder = start.drive->root;
        rest = windowsPath.substr(3);
    } else {
        return false;
    }
    // The Linux path is the folder, then each name after a '/' (none after a folder ending in one).
    start.linuxLength = start.folder.size();
    bool slash = start.folder.empty() || start.folder.back() != '/';
    for (std::size_t i = 0; i <= rest.size();) {
        std::size_t j = i;
        while (j < rest.size() && !IsPathSeparator(rest[j])) ++j;
        const std::string_view name = rest.substr(i, j - i);
        if (name == "..") start.hasDotDot = true;
        if (!name.empty() && name != ".") {
            start.linuxLength += (slash ? 1 : 0) + name.size();
            slash = true;
            onName(name);
        }
        i = j + 1;
    }
    return start.linuxLength <= kMaxLinuxPath;
}

}  // namespace kelvane::platform
