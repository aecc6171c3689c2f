#include "cli/kept.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// Files in use, named with their process. always: keep each row given, named or not.
void NameHolders(std::vector<Row>& rows, const std::vector<std::size_t>& which, bool always) {
    if (which.empty()) return;
    std::map<std::pair<std::uint64_t, std::uint64_t>, const platform::FileHolder*> open;
    const std::vector<platform::FileHolder> holders = platform::ReadFileHolders();
    for (const platform::FileHolder& h : holders) open.emplace(std::make_pair(h.device, h.inode), &h);
    for (std::size_t i : which) {
        Row& row = rows[i];
        const auto hit = row.identity.empty() ? open.end() : open.find({row.identity.device, row.identity.inodes.back()});
        if (hit != open.end())
            row.kept = Kept{KeptWhy::InUse, hit->second->command, hit->second->pid, -1};
        else if (always)
            row.kept = Kept{KeptWhy::InUse, {}, 0, -1};
    }
}

}  // namespace

void ApplyKeeps(std::vector<Row>& rows, const std::vector<bool>& packageMarked, const KeepRules& rules,
                bool openFiles) {
    std::vector<std::size_t> packaged;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        if (row.kept.why != KeptWhy::None) continue;
        if (i < packageMarked.size() && packageMarked[i]) {
            row.kept.why = KeptWhy::Package;
            packaged.push_back(i);
            continue;
        }
        if (row.identity.folder) {
            row.kept.why = KeptWhy::Folder;
            continue;
        }
        std::string pattern;
        if (Excluded(rules.excludes, row.linuxPath, &pattern)) {
            row.kept = Kept{KeptWhy::Excluded, pattern, 0, -1};
            continue;
        }
        if (rules.olderThanSeconds) {
            const platform::EntryIdentity& id = row.identity;
            if (!id.stamped) {
                row.kept = Kept{KeptWhy::TooNew, {}, 0, -1};
                continue;
            }
            const std::int64_t changed = std::max(id.mtimeNs, id.ctimeNs);
            const std::int64_t age = (rules.nowNs - changed) / 1000000000;
            if (rules.nowNs - changed < *rules.olderThanSeconds * 1000000000) {
                row.kept = Kept{KeptWhy::TooNew, {}, 0, age < 0 ? 0 : age};
                continue;
            }
        }
    }
    if (!packaged.empty()) {
        std::vector<std::string> paths;
        paths.reserve(packaged.size());
        for (std::size_t i : packaged) paths.push_back(rows[i].linuxPath);
        const std::vector<std::string> owners = PackagesOwning(paths);
        for (std::size_t k = 0; k < packaged.size(); ++k) rows[packaged[k]].kept.detail = owners[k];
    }

    if (!openFiles) return;
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kept.why == KeptWhy::None && !rows[i].identity.empty()) all.push_back(i);
    NameHolders(rows, all, false);
}

void KeepInUse(std::vector<Row>& rows, const std::vector<std::size_t>& which) { NameHolders(rows, which, true); }

}  // namespace kelvane::cli
