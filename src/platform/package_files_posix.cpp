#include "platform/package_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/plumbing.h"

namespace kelvane::platform {

using Fault = PackageFiles::Fault;

namespace {

constexpr const char* kDefaultAdminDir = "/var/lib/dpkg";
constexpr const char* kDiversions = "diversions";

std::uint64_t HashOf(std::string_view path) {
    const std::uint64_t h = std::hash<std::string_view>{}(path);
    return h == 0 ? 1 : h;   // 0 marks a free slot
}

// ---- test hooks

std::atomic<std::size_t> gSlotLimit{0};

struct ReadHook {
    std::mutex mutex;
    std::function<void()> beforeRead;
};

ReadHook& TheReadHook() {
    static ReadHook* const hook = new ReadHook;   // never destroyed: a read may outlive main()
    return *hook;
}

std::function<void()> BeforeReadHook() {
    ReadHook& hook = TheReadHook();
    const std::lock_guard lock(hook.mutex);
    return hook.beforeRead;
}

// ---- what tells one set of lists from another

// What tells a set of lists from another without reading them: the info folder's listing and one
// stat of each list. dpkg never edits a list in place but writes a new file and renames it over the
// old one, so its changes bring a new name or a new inode and move the folder's times; a list edited
// in place by anything else moves its own times. The diversions file likewise.
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0;
    std::int64_t ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
    return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
                 st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct ListFile {
    std::string name;
    Stamp stamp;   // of the file a link leads to; all zero when it cannot be looked at
    bool operator==(const ListFile&) const = default;
};

struct Snapshot {
    Stamp folder;
    Stamp diversions;   // all zero when there are none
    std::vector<ListFile> lists;   // by name
    bool operator==(const Snapshot&) const = default;
};

bool IsListName(std::string_view name) {
    constexpr std::string_view suffix = ".list";
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// The info folder's lists and the diversions' stamp; false when the folder cannot be listed.
bool TakeSnapshot(int adminFd, int infoFd, Snapshot& out) {
    struct stat st {};
    if (::fstat(infoFd, &st) != 0) return false;
    out.folder = StampOf(st);
    if (::fstatat(adminFd, kDiversions, &st, 0) == 0) out.diversions = StampOf(st);
    const int listFd = ::fcntl(infoFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            ok = errno == 0;
            break;
        }
        // dpkg writes its lists as regular files: a folder or a FIFO named like one is not a list.
        // A link (or an entry of unknown type) is opened, and must lead to a regular file.
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        if (!IsListName(e->d_name)) continue;
        out.lists.push_back(ListFile{e->d_name, {}});
    }
    ::closedir(dir);
    std::sort(out.lists.begin(), out.lists.end(),
              [](const ListFile& a, const ListFile& b) { return a.name < b.name; });
    // Gone since the listing, or unreadable: the read says which.
    for (ListFile& list : out.lists)
        if (::fstatat(infoFd, list.name.c_str(), &st, 0) == 0) list.stamp = StampOf(st);
    return ok;
}

// ---- reading one file line by line

struct ReadOutcome {
    Fault fault = Fault::None;
    bool gone = false;   // the file was not there (removed since the folder was listed, or never made)
};

Fault FaultOfOpen(int err) { return err == ENOTDIR || err == EISDIR ? Fault::NotAFile : Fault::Unreadable; }

// Hands each line of the file `name` in dirFd to onLine (which returns Fault::None or a fault that
// ends the read), read in pieces through buffer. Empty lines are skipped. The file must be a
// regular file of at most kMaxListBytes whose lines are no longer than a path; stop is looked at
// before every piece. Any fault means that the file was not read whole.
template <typename OnLine>
ReadOutcome ReadLines(int dirFd, const char* name, char* buffer, std::size_t capacity, const std::atomic<bool>* stop,
                      const std::function<void()>& beforeRead, OnLine&& onLine) {
    ReadOutcome out;
    // O_NONBLOCK: a FIFO named like a list must not hang the open; it is refused below.
    const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) {
        const int err = errno;
        struct stat st {};
        // Gone since the folder was listed (a package removed meanwhile): nothing of it to keep.
        // A link that leads nowhere is still there, and is a list that cannot be read.
        if (err == ENOENT && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            out.gone = true;
            return out;
        }
        out.fault = FaultOfOpen(err);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.fault = Fault::Unreadable;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.fault = Fault::NotAFile;
        return out;
    }
    if (static_cast<std::uint64_t>(st.st_size) > PackageFiles::kMaxListBytes) {
        out.fault = Fault::TooLarge;
        return out;
    }
    std::uint64_t total = 0;
    std::size_t kept = 0;   // an unfinished line, moved to the buffer's start
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            out.fault = Fault::Stopped;
            return out;
        }
        if (beforeRead) beforeRead();
        const ssize_t n = ::read(fd.get(), buffer + kept, capacity - kept);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.fault = Fault::Unreadable;
            return out;
        }
        // A file that grows while it is read (or says it is smaller than it is) ends here too.
        total += static_cast<std::uint64_t>(n);
        if (total > PackageFiles::kMaxListBytes) {
            out.fault = Fault::TooLarge;
            return out;
        }
        const char* p = buffer;
        const char* const end = buffer + kept + static_cast<std::size_t>(n);
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            const std::string_view line(p, static_cast<std::size_t>(nl - p));
            p = nl + 1;
            if (line.empty()) continue;
            out.fault = line.size() > kMaxLinuxPath ? Fault::BadLine : onLine(line);
            if (out.fault != Fault::None) return out;
        }
        kept = static_cast<std::size_t>(end - p);
        if (kept > kMaxLinuxPath) {
            out.fault = Fault::BadLine;
            return out;
        }
        // Only a read that gives nothing ends the file: a short read may come from any file system.
        if (n == 0) {
            if (kept > 0) out.fault = onLine(std::string_view(p, kept));
            return out;
        }
        std::memmove(buffer, p, kept);
    }
}

// ---- the cache

struct Cache {
    std::mutex mutex;
    std::string adminDir;
    Snapshot snapshot;
    PackageFiles::NameFilter names;
    std::shared_ptr<const PackageFiles> files;
};

// Never destroyed: a read on a thread nobody waits for may still use it while the program ends.
Cache& TheCache() {
    static Cache* const cache = new Cache;
    return *cache;
}

const std::shared_ptr<const PackageFiles>& NothingOwned() {
    static const auto* const none = new std::shared_ptr<const PackageFiles>(std::make_shared<const PackageFiles>());
    return *none;
}

// Made before any memory runs short.
const std::shared_ptr<const PackageFiles>& NoMemory() {
    static const auto* const set = new std::shared_ptr<const PackageFiles>(std::make_shared<const PackageFiles>(Fault::NoMemory));
    return *set;
}

const std::shared_ptr<const PackageFiles>& StoppedRead() {
    static const auto* const set = new std::shared_ptr<const PackageFiles>(std::make_shared<const PackageFiles>(Fault::Stopped));
    return *set;
}

std::shared_ptr<const PackageFiles> Failed(Fault fault, std::string path) {
    if (fault == Fault::NoMemory) return NoMemory();
    if (fault == Fault::Stopped) return StoppedRead();
    return std::make_shared<const PackageFiles>(fault, std::move(path));
}

// ---- kept between runs

constexpr const char* kKeptName = "package-lists";
constexpr std::string_view kKeptMagic = "kelvane package lists 1\n";
// A kept file holds the paths of a few names; anything near this size is not one.
constexpr std::size_t kMaxKeptBytes = 16u << 20;

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// What the names function gives for names of every shape the eight masks know and a few more: a
// function that passes other names gives another fingerprint (most likely), and the kept set is
// not taken.
std::uint64_t FingerprintOf(PackageFiles::NameFilter names) {
    static constexpr std::string_view kProbes[] = {
        "a.bak", "A.BAK", "a.Bak", "a.old", "a.tmp", "a.TMP", "a.chk", "a._mp", "a.---", "a.~~", "a.~~x",
        "a.x~~", "a.ab~", "a.a.~", "a..~", "a.abc~", "a.b~", "bak", ".bak", "a.ba", "a.bakx", "a.bak.gz",
        "a b.tmp", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.bak", "a.ba\xc5\xbf", "a.\xc5\xbf\xc5\xbf~", "a.\xff\xfe~",
        "a.txt", "a.list", "a~", "~", "a.tmp~", "a.~tmp", "A.---", "a.-~-", "a.chk~", "x.??~", "x.*",
    };
    std::string bits;
    for (const std::string_view probe : kProbes) bits += names.passes(probe) ? '1' : '0';
    return Fnv1a(bits);
}

void AppendStamp(std::string& out, const Stamp& s) {
    for (const std::int64_t n : {static_cast<std::int64_t>(s.device), static_cast<std::int64_t>(s.inode), s.size,
                                 s.mtimeSec, s.mtimeNsec, s.ctimeSec, s.ctimeNsec}) {
        out += std::to_string(n);
        out += ' ';
    }
}

// Everything that tells these lists and these names from others, as the kept file starts; empty
// when it cannot be written as lines (a name with a line break in it).
std::string KeptHeader(const std::string& adminDir, const Snapshot& snapshot, PackageFiles::NameFilter names) {
    const auto oneLine = [](std::string_view text) { return text.find('\n') == std::string_view::npos; };
    if (!oneLine(adminDir) || !oneLine(names.keptAs)) return {};
    std::string out(kKeptMagic);
    out += "admin " + adminDir + "\nnames " + std::string(names.keptAs) + " " + std::to_string(FingerprintOf(names)) +
           "\nfolder ";
    AppendStamp(out, snapshot.folder);
    out += "\ndiversions ";
    AppendStamp(out, snapshot.diversions);
    out += "\nlists " + std::to_string(snapshot.lists.size()) + "\n";
    for (const ListFile& list : snapshot.lists) {
        if (!oneLine(list.name)) return {};
        AppendStamp(out, list.stamp);
        out += list.name;
        out += '\n';
    }
    return out;
}

std::string KeptFolder() {
    const std::string cache = XdgFolder("XDG_CACHE_HOME", ".cache");
    return cache.empty() ? cache : (cache == "/" ? "" : cache) + "/kelvane";
}

// The paths an earlier run kept for exactly this header. False when there is no such file, when it
// is not a regular file of this user's that only this user may change, or when it does not hold
// this header and a whole, unchanged body.
bool ReadKept(const std::string& header, std::vector<std::string>& paths) {
    const std::string folder = KeptFolder();
    if (folder.empty()) return false;
    const UniqueFd fd(::open((folder + "/" + kKeptName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0 ||
        st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxKeptBytes)
        return false;
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');   // one byte more: a file that grew shows
    const std::size_t got = ReadUpTo(fd.get(), text.data(), text.size());
    if (got != static_cast<std::size_t>(st.st_size)) return false;
    text.resize(got);
    // The body: "paths N", N lines, then "sum H" over everything before it.
    const std::size_t sumAt = text.rfind("sum ");
    if (sumAt == std::string::npos || sumAt < header.size() || text.compare(0, header.size(), header) != 0 ||
        (sumAt > 0 && text[sumAt - 1] != '\n') ||
        text.compare(sumAt, std::string::npos, "sum " + std::to_string(Fnv1a(std::string_view(text).substr(0, sumAt))) + "\n") != 0)
        return false;
    std::string_view body = std::string_view(text).substr(header.size(), sumAt - header.size());
    constexpr std::string_view kPaths = "paths ";
    if (body.substr(0, kPaths.size()) != kPaths) return false;
    const std::size_t countEnd = body.find('\n');
    std::size_t count = 0;
    for (std::size_t i = kPaths.size(); i < countEnd; ++i) {
        if (body[i] < '0' || body[i] > '9' || count > kMaxKeptBytes) return false;
        count = count * 10 + static_cast<std::size_t>(body[i] - '0');
    }
    body.remove_prefix(countEnd + 1);
    std::vector<std::string> read;
    while (!body.empty()) {
        const std::size_t nl = body.find('\n');
        if (nl == std::string_view::npos || nl == 0 || nl > kMaxLinuxPath) return false;
        read.emplace_back(body.substr(0, nl));
        body.remove_prefix(nl + 1);
    }
    if (read.size() != count) return false;
    paths = std::move(read);
    return true;
}

// Keeps the paths under header for later runs; does nothing when that cannot be done safely (no
// home folder, a cache folder that is not this user's own) or at all.
void WriteKept(const std::string& header, const std::vector<std::string>& paths) {
    const std::string folder = KeptFolder();
    if (folder.empty()) return;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (!parent.empty()) ::mkdir(parent.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    // Not into another user's folder (a root run with someone else's home), nor one others may write.
    if (!dir.ok() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return;
    std::string text = header + "paths " + std::to_string(paths.size()) + "\n";
    for (const std::string& path : paths) text += path + "\n";
    text += "sum " + std::to_string(Fnv1a(text)) + "\n";
    std::string temp = folder + "/." + kKeptName + "-XXXXXX";
    const UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.ok()) return;
    if (!WriteAll(fd.get(), text) || ::rename(temp.c_str(), (folder + "/" + kKeptName).c_str()) != 0)
        ::unlink(temp.c_str());
}

}  // namespace

// Fills one set from the lists. Without a names function: every line's hash, and the folders that
// are links. dpkg lists every folder of a package's paths just before what lies in it, so a line
// that the next line continues with '/' is a folder; each such folder is looked at once (one lstat)
// and, when it is a symbolic link, resolved once, so that the paths below it count under both
// names. With one: only the lines whose last name passes, and only the folders on their way are
// looked at (each once), whether listed or not; those lines are also what a set kept between runs
// holds, and a set read back from there goes through KeptLine alike.
class PackageFilesLoader {
public:
    PackageFilesLoader(PackageFiles& files, PackageFiles::NameFilter names, bool keepLines)
        : files_(files), names_(names), keepLines_(keepLines) {}

    void StartList() { previousLength_ = 0; }

    Fault ListLine(std::string_view line) {
        if (names_.passes) return KeptLine(line);
        if (previousLength_ > 0 && line.size() > previousLength_ && line[previousLength_] == '/' &&
            std::memcmp(line.data(), previous_, previousLength_) == 0)
            LookAtFolder(previous_, previousLength_, previousHash_);
        const std::uint64_t hash = HashOf(line);
        if (!files_.Insert(hash)) return Fault::NoMemory;
        std::memcpy(previous_, line.data(), line.size());
        previous_[line.size()] = '\0';
        previousLength_ = line.size();
        previousHash_ = hash;
        return Fault::None;
    }

    // diversions: groups of three lines (the diverted path, where the package's file went, the
    // diverting package); the second names the package's file.
    Fault DiversionLine(std::string_view line) {
        const bool divertedTo = diversionLine_++ % 3 == 1;
        if (!divertedTo) return Fault::None;
        if (names_.passes) return KeptLine(line);
        return files_.Insert(HashOf(line)) ? Fault::None : Fault::NoMemory;
    }

    // A path of a name asked about (with a names function): kept, the folders above it looked at,
    // and the file it names (when there is one) looked at too.
    Fault KeptLine(std::string_view line) {
        if (!names_.passes(LastName(line))) return Fault::None;
        if (!files_.Insert(HashOf(line))) return Fault::NoMemory;
        LookAtFoldersAbove(line);
        if (line.size() <= kMaxLinuxPath && !line.empty() && line[0] == '/') {
            char path[kMaxLinuxPath + 1];
            std::memcpy(path, line.data(), line.size());
            path[line.size()] = '\0';
            struct stat st {};
            if (::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
                files_.files_.emplace_back(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
        }
        if (keepLines_) kept_.emplace_back(line);
        return Fault::None;
    }

    void Finish() {
        std::sort(aliases_.begin(), aliases_.end(),
                  [](const PackageFiles::Alias& a, const PackageFiles::Alias& b) { return a.resolved < b.resolved; });
        files_.aliases_ = std::move(aliases_);
        std::sort(files_.files_.begin(), files_.files_.end());
        files_.files_.erase(std::unique(files_.files_.begin(), files_.files_.end()), files_.files_.end());
    }

    const std::vector<std::string>& KeptLines() const { return kept_; }

private:
    static std::string_view LastName(std::string_view path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    // Every folder above an absolute path: "/a", "/a/b" for "/a/b/c".
    void LookAtFoldersAbove(std::string_view path) {
        if (path.empty() || path[0] != '/') return;
        for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder = path.substr(0, slash);
            std::memcpy(folder_, folder.data(), folder.size());
            folder_[folder.size()] = '\0';
            LookAtFolder(folder_, folder.size(), HashOf(folder));
        }
    }

    // path: NUL-terminated, length bytes long.
    void LookAtFolder(const char* path, std::size_t length, std::uint64_t hash) {
        if (!seenFolders_.insert(hash).second) return;
        struct stat st {};
        if (::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return;
        char resolved[PATH_MAX];
        if (!::realpath(path, resolved)) return;   // leads nowhere: nothing can be found below it
        std::string target(resolved);
        if (target == "/") target.clear();
        aliases_.push_back(PackageFiles::Alias{std::move(target), std::string(path, length)});
    }

    PackageFiles& files_;
    const PackageFiles::NameFilter names_;
    const bool keepLines_;
    char folder_[kMaxLinuxPath + 1] = {};
    char previous_[kMaxLinuxPath + 1] = {};
    std::size_t previousLength_ = 0;
    std::uint64_t previousHash_ = 0;
    std::unordered_set<std::uint64_t> seenFolders_;
    std::vector<PackageFiles::Alias> aliases_;
    std::vector<std::string> kept_;
    std::size_t diversionLine_ = 0;
};

std::string PackageFiles::AdminDir() {
    const char* dir = std::getenv("DPKG_ADMINDIR");
    return dir && *dir ? std::string(dir) : std::string(kDefaultAdminDir);
}

std::string PackageFiles::ResolvedFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

std::shared_ptr<const PackageFiles> PackageFiles::Load(const std::atomic<bool>* stop, NameFilter names) {
    return LoadFrom(AdminDir(), stop, names);
}

std::shared_ptr<const PackageFiles> PackageFiles::LoadFrom(const std::string& adminDir, const std::atomic<bool>* stop,
                                                           NameFilter names) {
    (void)NoMemory();   // made while there is memory
    try {
        Cache& cache = TheCache();
        const std::lock_guard lock(cache.mutex);
        const UniqueFd adminFd(::open(adminDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!adminFd.ok()) return errno == ENOENT ? NothingOwned() : Failed(FaultOfOpen(errno), adminDir);
        const std::string info = adminDir + "/info";
        const UniqueFd infoFd(::openat(adminFd.get(), "info", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!infoFd.ok()) return errno == ENOENT ? NothingOwned() : Failed(FaultOfOpen(errno), info);
        Snapshot snapshot;
        if (!TakeSnapshot(adminFd.get(), infoFd.get(), snapshot)) return Failed(Fault::Unreadable, info);
        if (cache.files && cache.adminDir == adminDir && cache.snapshot == snapshot && cache.names == names)
            return cache.files;
        const auto keep = [&](std::shared_ptr<PackageFiles> files) {
            cache.adminDir = adminDir;
            cache.snapshot = std::move(snapshot);
            cache.names = names;
            cache.files = std::move(files);
            return cache.files;
        };

        auto files = std::make_shared<PackageFiles>();
        const std::string header =
            names.passes && !names.keptAs.empty() ? KeptHeader(adminDir, snapshot, names) : std::string();
        if (std::vector<std::string> kept; !header.empty() && ReadKept(header, kept)) {
            PackageFilesLoader loader(*files, names, false);
            for (const std::string& path : kept)
                if (loader.KeptLine(path) != Fault::None) return NoMemory();
            loader.Finish();
            return keep(std::move(files));
        }

        // dpkg's lists hold about 150 paths each, of which a names function passes a few; the set
        // grows if they hold more.
        std::size_t capacity = 16;
        while (!names.passes && capacity < snapshot.lists.size() * 160 * 3 / 2) capacity <<= 1;
        if (!files->Resize(capacity)) return NoMemory();
        constexpr std::size_t kBuffer = 64 * 1024;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
        const std::function<void()> beforeRead = BeforeReadHook();
        PackageFilesLoader loader(*files, names, !header.empty());
        for (const ListFile& list : snapshot.lists) {
            loader.StartList();
            const ReadOutcome read = ReadLines(infoFd.get(), list.name.c_str(), buffer.get(), kBuffer, stop, beforeRead,
                                               [&loader](std::string_view line) { return loader.ListLine(line); });
            if (read.fault != Fault::None) return Failed(read.fault, info + "/" + list.name);
        }
        const ReadOutcome diverted = ReadLines(adminFd.get(), kDiversions, buffer.get(), kBuffer, stop, beforeRead,
                                               [&loader](std::string_view line) { return loader.DiversionLine(line); });
        if (diverted.fault != Fault::None) return Failed(diverted.fault, adminDir + "/" + kDiversions);
        loader.Finish();
        if (!header.empty()) WriteKept(header, loader.KeptLines());
        return keep(std::move(files));
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

void PackageFiles::ForgetForTests() {
    Cache& cache = TheCache();
    const std::lock_guard lock(cache.mutex);
    cache.files.reset();
}

std::string PackageFiles::KeptFile() {
    const std::string folder = KeptFolder();
    return folder.empty() ? folder : folder + "/" + kKeptName;
}

void PackageFiles::LimitTableForTests(std::size_t count) { gSlotLimit.store(count); }

void PackageFiles::SetBeforeReadForTests(std::function<void()> hook) {
    ReadHook& h = TheReadHook();
    const std::lock_guard lock(h.mutex);
    h.beforeRead = std::move(hook);
}

namespace {

// The set's memory, zero-filled and made present in one call rather than a page fault at a time
// as the set fills (on a virtual machine a fault is dear). nullptr when the system has no memory.
std::uint64_t* MapSlots(std::size_t count) {
    const std::size_t limit = gSlotLimit.load();
    if (limit != 0 && count > limit) return nullptr;
    void* p = ::mmap(nullptr, count * sizeof(std::uint64_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(p);
}

void UnmapSlots(std::uint64_t* slots, std::size_t count) {
    if (slots) ::munmap(slots, count * sizeof(std::uint64_t));
}

}  // namespace

PackageFiles::~PackageFiles() { UnmapSlots(slots_, capacity_); }

bool PackageFiles::Resize(std::size_t capacity) {
    std::uint64_t* slots = MapSlots(capacity);
    if (!slots) return false;
    const std::size_t mask = capacity - 1;
    for (std::size_t k = 0; k < capacity_; ++k) {
        const std::uint64_t h = slots_[k];
        if (h == 0) continue;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = h;
    }
    UnmapSlots(slots_, capacity_);
    slots_ = slots;
    capacity_ = capacity;
    return true;
}

bool PackageFiles::Insert(std::uint64_t h) {
    // At most two thirds full, so that a probe ends after a step or two.
    if ((count_ + 1) * 3 > capacity_ * 2 && !Resize(capacity_ ? capacity_ * 2 : 16)) return false;
    const std::size_t mask = capacity_ - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0) {
        if (slots_[i] == h) return true;
        i = (i + 1) & mask;
    }
    slots_[i] = h;
    ++count_;
    return true;
}

bool PackageFiles::Holds(std::string_view path) const {
    if (count_ == 0) return false;
    const std::uint64_t h = HashOf(path);
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask; slots_[i] != 0; i = (i + 1) & mask)
        if (slots_[i] == h) return true;
    return false;
}

bool PackageFiles::OwnsFile(std::uint64_t device, std::uint64_t inode) const {
    if (!Complete()) return true;
    return std::binary_search(files_.begin(), files_.end(), std::make_pair(device, inode));
}

bool PackageFiles::Owns(std::string_view linuxPath) const {
    if (!Complete()) return true;
    if (count_ == 0) return false;
    if (Holds(linuxPath)) return true;
    // The same path as the lists spell it through a folder that is a link: "/usr/lib/x" is listed
    // as "/lib/x" where /lib -> usr/lib. Built on the stack: this runs once per row.
    for (const Alias& alias : aliases_) {
        const std::string& resolved = alias.resolved;
        if (linuxPath.size() < resolved.size() || linuxPath.compare(0, resolved.size(), resolved) != 0) continue;
        if (linuxPath.size() == resolved.size()) {
            if (Holds(alias.listed)) return true;
            continue;
        }
        if (linuxPath[resolved.size()] != '/') continue;
        const std::string_view rest = linuxPath.substr(resolved.size());
        const std::size_t length = alias.listed.size() + rest.size();
        if (length > kMaxLinuxPath) continue;
        char spelled[kMaxLinuxPath];
        std::memcpy(spelled, alias.listed.data(), alias.listed.size());
        std::memcpy(spelled + alias.listed.size(), rest.data(), rest.size());
        if (Holds(std::string_view(spelled, length))) return true;
    }
    return false;
}

// ---- reading on a thread of its own

struct PackageFilesReading::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<const PackageFiles> result;   // set once, when the read has ended
    std::atomic<bool> stop{false};
};

std::shared_ptr<PackageFilesReading> PackageFilesReading::Start(std::string adminDir, PackageFiles::NameFilter names) {
    try {
        auto shared = std::make_shared<Shared>();
        (void)NoMemory();
        (void)StoppedRead();
        // Detached: nothing ever joins it, so that a read that hangs holds only this thread. It
        // keeps the shared state alive for as long as it runs.
        std::thread([shared, adminDir = std::move(adminDir), names] {
            std::shared_ptr<const PackageFiles> files = PackageFiles::LoadFrom(adminDir, &shared->stop, names);
            {
                const std::lock_guard lock(shared->mutex);
                shared->result = std::move(files);
            }
            shared->ended.notify_all();
        }).detach();
        return std::shared_ptr<PackageFilesReading>(new PackageFilesReading(std::move(shared)));
    } catch (const std::system_error&) {
        return nullptr;   // no thread to spare
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<const PackageFiles> PackageFilesReading::Wait(const std::atomic<bool>& stop) {
    // A stop still gives the read a moment: lists already read (the usual case) only need to be
    // found unchanged, and then a stopped search can still list what it found.
    constexpr auto kGrace = std::chrono::milliseconds(250);
    std::unique_lock lock(shared_->mutex);
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    while (!shared_->result) {
        if (stop.load(std::memory_order_relaxed)) {
            const auto now = std::chrono::steady_clock::now();
            if (giveUpAt == std::chrono::steady_clock::time_point::max()) giveUpAt = now + kGrace;
            if (now >= giveUpAt) {
                shared_->stop.store(true, std::memory_order_relaxed);
                return StoppedRead();
            }
        }
        shared_->ended.wait_for(lock, std::chrono::milliseconds(10));
    }
    return shared_->result;
}

bool PackageFilesReading::Ended() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->result != nullptr;
}

PackageFilesReading::~PackageFilesReading() { shared_->stop.store(true, std::memory_order_relaxed); }

}  // namespace kelvane::platform

namespace kelvane::platform {

std::vector<std::string> PackageFiles::PackagesNaming(const std::vector<std::string>& linuxPaths) {
    std::vector<std::string> owners(linuxPaths.size());
    if (linuxPaths.empty()) return owners;
    // Each path, and its spelling without /usr.
    std::unordered_map<std::string, std::vector<std::size_t>> wanted;
    for (std::size_t i = 0; i < linuxPaths.size(); ++i) {
        wanted[linuxPaths[i]].push_back(i);
        if (linuxPaths[i].rfind("/usr/", 0) == 0) wanted[linuxPaths[i].substr(4)].push_back(i);
    }
    const std::string info = AdminDir() + "/info";
    std::vector<std::string> lists;
    if (DIR* dir = ::opendir(info.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.size() > 5 && name.substr(name.size() - 5) == ".list") lists.emplace_back(name);
        }
        ::closedir(dir);
    }
    std::sort(lists.begin(), lists.end());
    std::size_t left = linuxPaths.size();
    std::string text;
    for (const std::string& list : lists) {
        if (left == 0) break;
        const UniqueFd fd(::open((info + "/" + list).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > kMaxListBytes)
            continue;
        text.resize(static_cast<std::size_t>(st.st_size));
        text.resize(ReadUpTo(fd.get(), text.data(), text.size()));
        std::string package = list.substr(0, list.size() - 5);
        if (const std::size_t colon = package.find(':'); colon != std::string::npos) package.resize(colon);
        std::string_view rest = text;
        while (left > 0 && !rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const auto hit = wanted.find(std::string(rest.substr(0, end)));
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (hit == wanted.end()) continue;
            for (std::size_t i : hit->second) {
                if (!owners[i].empty()) continue;
                owners[i] = package;
                --left;
            }
        }
    }
    return owners;
}

}  // namespace kelvane::platform
