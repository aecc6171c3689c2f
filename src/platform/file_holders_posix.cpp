#include "platform/file_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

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
    const ssize_t n = ::read(comm.get(), buf, sizeof buf);
    if (n <= 0) return {};
    std::string text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

std::vector<FileHolder> ReadFileHolders() {
    std::vector<FileHolder> holders;
    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    while (const dirent* p = ::readdir(proc)) {
        if (!AllDigits(p->d_name)) continue;
        const UniqueFd process(::openat(::dirfd(proc), p->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!process.ok()) continue;
        const int fdsFd = ::openat(process.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdsFd < 0) continue;   // another user's process
        DIR* fds = ::fdopendir(fdsFd);
        if (!fds) {
            ::close(fdsFd);
            continue;
        }
        std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
        while (const dirent* f = ::readdir(fds)) {
            if (!AllDigits(f->d_name)) continue;
            struct stat st {};
            // The fd entries are links to the open files: stat follows them to the file itself.
            if (::fstatat(::dirfd(fds), f->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            const auto key = std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
            if (seen.insert(key).second) holders.push_back(FileHolder{key.first, key.second, std::atoi(p->d_name), {}});
        }
        ::closedir(fds);
        if (!seen.empty()) {
            const std::string command = CommandOf(process.get());
            for (auto it = holders.end() - static_cast<std::ptrdiff_t>(seen.size()); it != holders.end(); ++it)
                it->command = command;
        }
    }
    ::closedir(proc);
    return holders;
}

}  // namespace kelvane::platform
