/*
 * Turns Windows paths into Linux paths and back, against a list of drives that each have a Linux
 * root. The forward direction runs through ReadWindowsPath, which hands over one name at a time;
 * the functions here either join the names into a string or store them in a SplitPath that can be
 * joined later. The way back picks a drive by its root and swaps the slashes.
 */
#include "platform/paths.h"

namespace kelvane::platform {

namespace {

// One more name of a Linux path: after a '/' (none after a path that ends in one).
void AppendName(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name);
}

}  // namespace

bool LinuxPathInto(std::string_view windowsPath, const DriveList& drives, std::string& out) {
    PathStart start;
    bool begun = false;
    const bool named = ReadWindowsPath(windowsPath, drives, start, [&](std::string_view name) {
        // The folder is known only once ReadWindowsPath has begun, so the first name sets it.
        // windowsPath must not view out, which is overwritten while names are still being read.
        if (!begun) {
            out.assign(start.folder);
            begun = true;
        }
        AppendName(out, name);
    });
    if (!named || start.hasDotDot) return false;
    // A path without names, such as "X:\", is the start folder itself.
    if (!begun) out.assign(start.folder);
    return true;
}

bool LinuxPathInto(std::string_view windowsPath, std::string& out) {
    const std::shared_ptr<const DriveList>& drives = CurrentDrivesOfThisThread();
    return LinuxPathInto(windowsPath, *drives, out);
}

std::optional<SplitPath> SplitWindowsPath(std::string_view windowsPath) {
    const std::shared_ptr<const DriveList>& drives = CurrentDrivesOfThisThread();
    SplitPath split;
    PathStart start;
    // Copies each name, so the split outlives windowsPath.
    const auto keep = [&split](std::string_view name) { split.names.emplace_back(name); };
    if (!ReadWindowsPath(windowsPath, *drives, start, keep)) return std::nullopt;
    split.startFolder = start.folder;
    if (start.drive) {
        split.device = start.drive->device;
        split.onDrive = true;
        split.letter = start.drive->letter;
    }
    split.hasDotDot = start.hasDotDot;
    return split;
}

std::string LinuxPathOf(const SplitPath& split) {
    std::string path = split.startFolder;
    // A ".." is joined like any other name: check hasDotDot before using the result.
    for (const std::string& name : split.names) AppendName(path, name);
    return path;
}

std::optional<std::string> ToLinuxPath(std::string_view windowsPath) {
    std::string path;
    if (!LinuxPathInto(windowsPath, path)) return std::nullopt;
    return path;
}

std::string ToWindowsPath(std::string_view linuxPath) {
    if (linuxPath.empty() || linuxPath.front() != '/') return {};
    // Collapse repeated slashes and drop a trailing one, so "/srv//x/" reads as "/srv/x".
    std::string path;
    path.reserve(linuxPath.size());
    for (char c : linuxPath)
        if (c != '/' || path.empty() || path.back() != '/') path += c;
    if (path.size() > 1 && path.back() == '/') path.pop_back();

    const std::shared_ptr<const DriveList> drives = CurrentDrivesOfThisThread();
    const Drive* best = nullptr;
    for (const Drive& drive : drives->drives) {
        const std::string& root = drive.root;
        // "/" needs its own case: for "/srv" the character after that root is 's', not '/'. For
        // other roots the check keeps "/srv" from claiming "/srvdata".
        const bool under = root == "/" ||
                           (path.compare(0, root.size(), root) == 0 &&
                            (path.size() == root.size() || path[root.size()] == '/'));
        if (under && (!best || root.size() > best->root.size())) best = &drive;
    }

    std::string out;
    std::string_view rest;
    if (best) {
        out = std::string(1, best->letter) + ":";
        // Keeps the leading '/': "/srv/x" leaves "/x" under root "/srv", and all of itself under
        // "/".
        rest = std::string_view(path).substr(best->root == "/" ? 0 : best->root.size());
        // The path is the root itself: "X:" alone would not read back, "X:\" does.
        if (rest.empty()) rest = "/";
    } else {
        out = "\\\\?\\unix";
        rest = path;
    }
    for (char c : rest) out += (c == '/') ? '\\' : c;
    return out;
}

}  // namespace kelvane::platform
