// kelvane_floor_delete: the floor for deleting listed files with the checks the program must make,
// and nothing else: no rows, no report, no records. First (untimed) it lists every file under TREE
// whose name ends in SUFFIX, with the identity a search takes (device, inode, birth, size,
// modification and status-change time). Then it deletes them folder by folder on N threads, each
// file by one of these ways:
//
//   bare         unlinkat by name: no check at all (what `find -delete` does per file)
//   identity     statx by name, compared with the listed identity, then unlinkat: no in-use check
//   in-place     open, statx of the descriptor (identity), write lease, lease still held,
//                unlinkat by name, close: the in-use check, but a file saved over the name
//                between the open and the unlink would go
//   sound        as the program deletes: open, statx of the descriptor (identity), write lease,
//                rename to a private name in the same folder, statx of what moved (same file?),
//                lease still held, unlinkat of the private name, close
//   close-first  sound, but the descriptor closed (the lease let go) before the unlinkat: what
//                unlinking a file one holds open costs (ext4 puts it on its orphan list). NOT a
//                sound way: between the close and the unlink the file can be opened again (the
//                private name is listed by any reader of the folder)
//
// The deletion's time goes to stdout as "deletion: N ms", with the counts of files removed and
// kept; a file the check keeps is counted, not removed.
//
//   kelvane_floor_delete [-j N] [--mode M] [--order name|inode] [--suffix .tmp] TREE
//
// --order inode sorts each folder's files by inode number before deleting them (the default
// keeps the listing's order, which is the folder's own).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Listed {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
    std::int64_t ctimeSec = 0;
    std::uint32_t ctimeNsec = 0;
};

struct FolderFiles {
    std::string path;
    std::vector<Listed> files;
};

constexpr unsigned kStatMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

void Fill(Listed& l, const struct statx& st) {
    l.device = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    l.inode = st.stx_ino;
    l.birthSec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
    l.birthNsec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_nsec : 0;
    l.size = st.stx_size;
    l.mtimeSec = st.stx_mtime.tv_sec;
    l.mtimeNsec = st.stx_mtime.tv_nsec;
    l.ctimeSec = st.stx_ctime.tv_sec;
    l.ctimeNsec = st.stx_ctime.tv_nsec;
}

bool Same(const Listed& l, const struct statx& st) {
    Listed now;
    Fill(now, st);
    return S_ISREG(st.stx_mode) && now.device == l.device && now.inode == l.inode && now.birthSec == l.birthSec &&
           now.birthNsec == l.birthNsec && now.size == l.size && now.mtimeSec == l.mtimeSec &&
           now.mtimeNsec == l.mtimeNsec && now.ctimeSec == l.ctimeSec && now.ctimeNsec == l.ctimeNsec;
}

bool EndsWith(const char* name, const std::string& suffix) {
    const std::size_t n = std::strlen(name);
    return n >= suffix.size() && std::memcmp(name + n - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Every folder under root (root included) with its files that end in suffix, depth first.
void List(const std::string& path, const std::string& suffix, std::vector<FolderFiles>& out) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    FolderFiles here{path, {}};
    std::vector<std::string> subfolders;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
        if (e->d_type == DT_DIR) {
            subfolders.push_back(path + "/" + e->d_name);
        } else if (e->d_type == DT_REG && EndsWith(e->d_name, suffix)) {
            struct statx st{};
            if (::statx(::dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0) continue;
            Listed l;
            l.name = e->d_name;
            Fill(l, st);
            here.files.push_back(std::move(l));
        }
    }
    ::closedir(dir);
    if (!here.files.empty()) out.push_back(std::move(here));
    for (const auto& s : subfolders) List(s, suffix, out);
}

enum class Mode { Bare, Identity, InPlace, Sound, CloseFirst };

struct Counts {
    std::atomic<long> removed{0};
    std::atomic<long> kept{0};
};

// SIGIO, which a broken lease raises, is ignored (main): the break is read back with F_GETLEASE.
bool TakeLease(int fd) { return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0; }

// One file, one way; true when it was removed.
bool Remove(int folder, const Listed& l, Mode mode, std::uint64_t& privateCount, unsigned thread) {
    const char* name = l.name.c_str();
    if (mode == Mode::Bare) return ::unlinkat(folder, name, 0) == 0;
    struct statx st{};
    if (mode == Mode::Identity) {
        if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0 || !Same(l, st)) return false;
        return ::unlinkat(folder, name, 0) == 0;
    }
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOATIME | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EPERM) fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    if (::statx(fd, "", AT_EMPTY_PATH, kStatMask, &st) == 0 && Same(l, st) && TakeLease(fd)) {
        if (mode == Mode::InPlace) {
            removed = ::fcntl(fd, F_GETLEASE) == F_WRLCK && ::unlinkat(folder, name, 0) == 0;
        } else {
            char hidden[40];
            std::snprintf(hidden, sizeof hidden, ".floor-%u-%016llx", thread,
                          static_cast<unsigned long long>(++privateCount));
            if (::renameat2(folder, name, folder, hidden, RENAME_NOREPLACE) == 0) {
                struct statx moved{};
                const bool same = ::statx(folder, hidden, AT_SYMLINK_NOFOLLOW, STATX_INO, &moved) == 0 &&
                                  moved.stx_ino == l.inode && moved.stx_dev_major == st.stx_dev_major &&
                                  moved.stx_dev_minor == st.stx_dev_minor;
                if (same && ::fcntl(fd, F_GETLEASE) == F_WRLCK) {
                    if (mode == Mode::CloseFirst) {
                        ::close(fd);
                        fd = -1;
                    }
                    removed = ::unlinkat(folder, hidden, 0) == 0;
                }
                if (!removed) ::renameat2(folder, hidden, folder, name, RENAME_NOREPLACE);
            }
        }
    }
    if (fd >= 0) ::close(fd);
    return removed;
}

int Usage() {
    std::fputs("usage: kelvane_floor_delete [-j N] [--mode bare|identity|in-place|sound|close-first] "
               "[--order name|inode] [--suffix .tmp] TREE\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    Mode mode = Mode::Sound;
    bool byInode = false;
    std::string suffix = ".tmp";
    std::string tree;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-j" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
        } else if (a == "--mode" && i + 1 < argc) {
            const std::string m = argv[++i];
            if (m == "bare") mode = Mode::Bare;
            else if (m == "identity") mode = Mode::Identity;
            else if (m == "in-place") mode = Mode::InPlace;
            else if (m == "sound") mode = Mode::Sound;
            else if (m == "close-first") mode = Mode::CloseFirst;
            else return Usage();
        } else if (a == "--order" && i + 1 < argc) {
            const std::string o = argv[++i];
            if (o != "name" && o != "inode") return Usage();
            byInode = o == "inode";
        } else if (a == "--suffix" && i + 1 < argc) {
            suffix = argv[++i];
        } else if (tree.empty() && !a.empty() && a[0] != '-') {
            tree = a;
        } else {
            return Usage();
        }
    }
    if (tree.empty()) return Usage();
    // A lease broken by another's open raises SIGIO, whose default action would end the program.
    std::signal(SIGIO, SIG_IGN);
    std::vector<FolderFiles> folders;
    List(tree, suffix, folders);
    long listed = 0;
    for (auto& f : folders) {
        listed += static_cast<long>(f.files.size());
        if (byInode)
            std::sort(f.files.begin(), f.files.end(), [](const Listed& a, const Listed& b) { return a.inode < b.inode; });
    }

    Counts counts;
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::uint64_t privateCount = 0;
            for (std::size_t i; (i = next.fetch_add(1)) < folders.size();) {
                const int folder = ::open(folders[i].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (folder < 0) {
                    counts.kept += static_cast<long>(folders[i].files.size());
                    continue;
                }
                long removed = 0;
                for (const Listed& l : folders[i].files) removed += Remove(folder, l, mode, privateCount, t) ? 1 : 0;
                ::close(folder);
                counts.removed += removed;
                counts.kept += static_cast<long>(folders[i].files.size()) - removed;
            }
        });
    }
    for (auto& th : pool) th.join();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("deletion: %.0f ms, %ld listed, %ld removed, %ld kept\n", ms, listed, counts.removed.load(),
                counts.kept.load());
    return counts.kept.load() == 0 ? 0 : 1;
}
