#include "platform/paths.h"

namespace kelvane::platform {

namespace {

// Linux's PATH_MAX counts the terminating NUL.
constexpr std::size_t kMaxLinuxPath = 4095;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "\\?\unix" followed by a separator; "unix" in any case, either slash accepted.
bool hasUnixPrefix(std::string_view p) {
    constexpr std::string_view tag = "unix";
    if (p.size() < 9) return false;
    if (!isSeparator(p[0]) || !isSeparator(p[1]) || p[2] != '?' || !isSeparator(p[3])) return false;
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (static_cast<char>(p[4 + i] | 0x20) != tag[i]) return false;
    return isSeparator(p[8]);
}

void splitNames(std::string_view rest, SplitPath& out) {
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !isSeparator(rest[j])) ++j;
        const std::string_view name = rest.substr(i, j - i);
        if (name == "..") out.hasDotDot = true;
        if (!name.empty() && name != ".") out.names.emplace_back(name);
        i = j + 1;
    }
}

std::string joinLinux(const SplitPath& split) {
    std::string path = split.startFolder;
    for (const auto& name : split.names) {
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
    }
    return path;
}

}  // namespace

std::optional<SplitPath> SplitWindowsPath(std::string_view windowsPath) {
    SplitPath split;
    std::string_view rest;
    if (hasUnixPrefix(windowsPath)) {
        split.startFolder = "/";
        rest = windowsPath.substr(9);
    } else if (windowsPath.size() >= 3 && isAsciiLetter(windowsPath[0]) && windowsPath[1] == ':' &&
               isSeparator(windowsPath[2])) {
        const Drive* drive = CurrentDrivesOfThisThread()->Find(windowsPath[0]);
        if (!drive) return std::nullopt;
        split.startFolder = drive->root;
        split.device = drive->device;
        split.onDrive = true;
        split.letter = upper(windowsPath[0]);
        rest = windowsPath.substr(3);
    } else {
        return std::nullopt;
    }
    splitNames(rest, split);
    if (joinLinux(split).size() > kMaxLinuxPath) return std::nullopt;
    return split;
}

std::optional<std::string> ToLinuxPath(std::string_view windowsPath) {
    const auto split = SplitWindowsPath(windowsPath);
    if (!split || split->hasDotDot) return std::nullopt;
    return joinLinux(*split);
}

std::string ToWindowsPath(std::string_view linuxPath) {
    if (linuxPath.empty() || linuxPath.front() != '/') return {};
    // Collapse repeated slashes and drop a trailing one, so "/srv//x/" reads as "/srv/x".
    std::string path;
    path.reserve(linuxPath.size());
    for (char c : linuxPath)
        if (c != '/' || path.empty() || path.back() != '/') path += c;
    if (path.size() > 1 && path.back() == '/') path.pop_back();

    const Drive* best = nullptr;
    for (const Drive& drive : CurrentDrivesOfThisThread()->drives) {
        const std::string& root = drive.root;
        const bool under = root == "/" ||
                           (path.compare(0, root.size(), root) == 0 &&
                            (path.size() == root.size() || path[root.size()] == '/'));
        if (under && (!best || root.size() > best->root.size())) best = &drive;
    }

    std::string out;
    std::string_view rest;
    if (best) {
        out = std::string(1, best->letter) + ":";
        rest = std::string_view(path).substr(best->root == "/" ? 0 : best->root.size());
        if (rest.empty()) rest = "/";
    } else {
        out = "\\\\?\\unix";
        rest = path;
    }
    for (char c : rest) out += (c == '/') ? '\\' : c;
    return out;
}

}  // namespace kelvane::platform
