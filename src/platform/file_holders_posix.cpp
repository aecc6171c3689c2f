/*
 * Names a process for each wanted file in a single walk through /proc. The wanted paths are
 * indexed first, then processes are visited in ascending ID and each descriptor's link text is
 * looked up in that index. Only a path that matches costs a read of fdinfo, whose inode must agree
 * as well. The walk ends early once every file has its holder.
 */
#include "platform/file_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

// Picks process and descriptor entries out of a folder listing; ".", ".." and names like "self"
// fail.
bool AllDigits(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

std::string CommandOf(int processFd) {
    const UniqueFd comm(::openat(processFd, "comm", O_RDONLY | O_CLOEXEC));
    if (!comm.ok()) return {};
    char buf[64];
    const std::size_t n = ReadUpTo(comm.get(), buf, sizeof buf);
    std::string text(buf, n);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The inode an fdinfo file names ("ino:\t1234"), or 0 when it names none.
std::uint64_t InodeOfFdinfo(int fdinfoFolder, const char* fd) {
    const UniqueFd info(::openat(fdinfoFolder, fd, O_RDONLY | O_CLOEXEC));
    if (!info.ok()) return 0;
    char buf[512];
    const std::string_view text(buf, ReadUpTo(info.get(), buf, sizeof buf));
    // The leading newline ties the match to the start of a line, so an "ino:" further along, as in
    // inotify entries, is passed over.
    const std::size_t at = text.find("\nino:");
    if (at == std::string_view::npos) return 0;
    std::size_t p = at + 5;
    while (p < text.size() && (text[p] == '\t' || text[p] == ' ')) ++p;
    std::uint64_t inode = 0;
    // Without digits here inode keeps its 0.
    std::from_chars(text.data() + p, text.data() + text.size(), inode);
    return inode;
}

}  // namespace

std::vector<FileHolder> FindFileHolders(const std::vector<HeldFile>& files) {
    std::vector<FileHolder> holders(files.size());
    if (files.empty()) return holders;
    std::unordered_map<std::string_view, std::vector<std::size_t>> byPath;
    // The keys are views into the caller's strings, which stay put during the call. Each path has
    // a list of indexes because it may be asked for more than once.
    for (std::size_t i = 0; i < files.size(); ++i) byPath[files[i].linuxPath].push_back(i);
    std::size_t left = files.size();

    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    std::vector<std::pair<int, std::string>> pids;
    while (const dirent* p = ::readdir(proc))
        if (AllDigits(p->d_name)) pids.emplace_back(std::atoi(p->d_name), p->d_name);
    // The pairs compare by number first, so 9 comes before 10; this makes the first match the
    // lowest process ID.
    std::sort(pids.begin(), pids.end());

    char target[PATH_MAX + 1];
    for (const auto& [pid, name] : pids) {
        if (left == 0) break;
        // What follows is opened relative to this handle, so an ID reused after the process ends
        // cannot mix two processes.
        const UniqueFd process(::openat(::dirfd(proc), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!process.ok()) continue;
        const int fdsFd = ::openat(process.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdsFd < 0) continue;   // another user's process
        // On success the stream owns the descriptor and closedir closes it; only on failure is it
        // closed by hand.
        DIR* fds = ::fdopendir(fdsFd);
        if (!fds) {
            ::close(fdsFd);
            continue;
        }
        UniqueFd fdinfo;
        std::string command;
        bool named = false;
        while (const dirent* f = ::readdir(fds)) {
            if (!AllDigits(f->d_name)) continue;
            // The link's text only: the path the process opened, as the kernel remembers it.
            const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1);
            // Sockets and pipes read as text like "socket:[123]", which is no path.
            if (n <= 0 || target[0] != '/') continue;
            const auto hit = byPath.find(std::string_view(target, static_cast<std::size_t>(n)));
            if (hit == byPath.end()) continue;
            if (!fdinfo.ok()) fdinfo.reset(::openat(process.get(), "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // The same path can mean another file in a different mount namespace, which the inode
            // tells apart.
            const std::uint64_t inode = fdinfo.ok() ? InodeOfFdinfo(fdinfo.get(), f->d_name) : 0;
            for (std::size_t i : hit->second) {
                if (holders[i].pid != 0 || files[i].inode != inode) continue;
                // A flag of its own, since a name that could not be read is empty too and should
                // not be read again.
                if (!named) {
                    command = CommandOf(process.get());
                    named = true;
                }
                holders[i] = FileHolder{pid, command};
                --left;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holders;
}

}  // namespace kelvane::platform
