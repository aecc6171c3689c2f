#include "cli/kept.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/file_holders.h"
#include "platform/package_files.h"

namespace kelvane::cli {

bool Excluded(const std::vector<std::string>& patterns, const std::string& linuxPath, std::string* which) {
    for (const std::string& pattern : patterns) {
        if (::fnmatch(pattern.c_str(), linuxPath.c_str(), 0) == 0) {
            if (which) *which = pattern;
            return true;
        }
    }
    return false;
}

std::vector<std::string> PackagesOwning(const std::vector<std::string>& linuxPaths) {
    std::vector<std::string> owners(linuxPaths.size());
    // Each path, and its spelling without /usr (a list may name /bin/x for /usr/bin/x).
    std::unordered_map<std::string, std::vector<std::size_t>> wanted;
    for (std::size_t i = 0; i < linuxPaths.size(); ++i) {
        wanted[linuxPaths[i]].push_back(i);
        if (linuxPaths[i].rfind("/usr/", 0) == 0) wanted[linuxPaths[i].substr(4)].push_back(i);
    }
    if (wanted.empty()) return owners;
    std::size_t left = linuxPaths.size();
    std::error_code ec;
    const std::filesystem::path info = std::filesystem::path(platform::PackageFiles::AdminDir()) / "info";
    std::vector<std::filesystem::path> lists;
    for (std::filesystem::directory_iterator it(info, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".list") lists.push_back(it->path());
    std::sort(lists.begin(), lists.end());
    std::string line;
    for (const std::filesystem::path& list : lists) {
        std::ifstream in(list);
        std::string package = list.stem().string();
        if (const std::size_t colon = package.find(':'); colon != std::string::npos) package.resize(colon);
        while (left > 0 && std::getline(in, line)) {
            const auto hit = wanted.find(line);
            if (hit == wanted.end()) continue;
            for (std::size_t i : hit->second) {
                if (!owners[i].empty()) continue;
                owners[i] = package;
                --left;
            }
        }
        if (left == 0) break;
    }
    return owners;
}

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Time arithmetic in 64-bit nanoseconds, which hold some 292 years each way: an age or a limit
// beyond that stays at the end of the range instead of wrapping to its other end.
std::int64_t SaturatedDifference(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t SaturatedNs(std::int64_t seconds) {
    std::int64_t ns = 0;
    if (!__builtin_mul_overflow(seconds, kNsPerSecond, &ns)) return ns;
    return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Files in use, named with their process. always: keep each row given, named or not.
void NameHolders(Rows& rows, const std::vector<std::size_t>& which, bool always) {
    if (which.empty()) return;
    std::map<std::pair<std::uint64_t, std::uint64_t>, const platform::FileHolder*> open;
    const std::vector<platform::FileHolder> holders = platform::ReadFileHolders();
    for (const platform::FileHolder& h : holders) open.emplace(std::make_pair(h.device, h.inode), &h);
    for (std::size_t i : which) {
        const platform::EntryIdentity& id = rows.Identity(i);
        const auto hit = id.empty() ? open.end() : open.find({id.device, id.inodes.back()});
        if (hit != open.end())
            rows.Keep(i, Kept{KeptWhy::InUse, hit->second->command, hit->second->pid, -1});
        else if (always)
            rows.Keep(i, Kept{KeptWhy::InUse, {}, 0, -1});
    }
}

}  // namespace

void ApplyKeeps(Rows& rows, const KeepRules& rules, bool openFiles) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows.IsKept(i)) continue;
        const platform::EntryIdentity& id = rows.Identity(i);
        if (id.folder) {
            rows.Keep(i, Kept{KeptWhy::Folder, {}, 0, -1});
            continue;
        }
        std::string pattern;
        if (!rules.excludes.empty() && Excluded(rules.excludes, rows.LinuxPath(i), &pattern)) {
            rows.Keep(i, Kept{KeptWhy::Excluded, pattern, 0, -1});
            continue;
        }
        if (rules.olderThanSeconds) {
            if (!id.stamped) {
                rows.Keep(i, Kept{KeptWhy::TooNew, {}, 0, -1});
                continue;
            }
            const std::int64_t age = SaturatedDifference(rules.nowNs, std::max(id.mtimeNs, id.ctimeNs));
            if (age < SaturatedNs(*rules.olderThanSeconds)) {
                rows.Keep(i, Kept{KeptWhy::TooNew, {}, 0, age < 0 ? 0 : age / kNsPerSecond});
                continue;
            }
        }
        if (openFiles && !id.empty()) open.push_back(i);
    }
    NameHolders(rows, open, false);

    std::vector<std::size_t> packaged;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Kept& kept = rows.KeptOf(i);
        if (kept.why != KeptWhy::Package || !kept.detail.empty()) continue;
        packaged.push_back(i);
        paths.push_back(rows.LinuxPath(i));
    }
    const std::vector<std::string> owners = PackagesOwning(paths);
    for (std::size_t k = 0; k < packaged.size(); ++k)
        if (!owners[k].empty()) rows.Keep(packaged[k], Kept{KeptWhy::Package, owners[k], 0, -1});
}

void KeepInUse(Rows& rows, const std::vector<std::size_t>& which) { NameHolders(rows, which, true); }

}  // namespace kelvane::cli
