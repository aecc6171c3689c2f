#include "platform/package_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

constexpr const char* kDefaultAdminDir = "/var/lib/dpkg";

std::uint64_t HashOf(std::string_view path) {
    const std::uint64_t h = std::hash<std::string_view>{}(path);
    return h == 0 ? 1 : h;   // 0 marks a free slot
}

// What tells a set of lists from another without reading them: dpkg never edits a list in place
// but writes a new file and renames it over the old one, so every change brings a new name or a
// new inode, and moves the info folder's times. One fstat and one listing, no stat per list.
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0;
    std::int64_t ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Stamp&) const = default;
};

struct ListFile {
    std::string name;
    std::uint64_t inode = 0;
    bool operator==(const ListFile&) const = default;
};

struct Snapshot {
    Stamp folder;
    std::vector<ListFile> lists;   // by name
    bool operator==(const Snapshot&) const = default;
};

bool IsListName(std::string_view name) {
    constexpr std::string_view suffix = ".list";
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// The info folder's lists; false when the folder cannot be listed.
bool TakeSnapshot(int infoFd, Snapshot& out) {
    struct stat st {};
    if (::fstat(infoFd, &st) != 0) return false;
    out.folder = Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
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
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        if (!IsListName(e->d_name)) continue;
        out.lists.push_back(ListFile{e->d_name, static_cast<std::uint64_t>(e->d_ino)});
    }
    ::closedir(dir);
    std::sort(out.lists.begin(), out.lists.end(),
              [](const ListFile& a, const ListFile& b) { return a.name < b.name; });
    return ok;
}

// Hands add the hash of every line of one list, read in pieces through buffer; a list that cannot
// be read to its end may have added some of its lines.
template <typename Add>
void ReadList(int infoFd, const ListFile& list, char* buffer, std::size_t capacity, Add&& add) {
    // O_NONBLOCK: a FIFO named like a list must not hang the search.
    const UniqueFd fd(::openat(infoFd, list.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return;
    std::size_t kept = 0;   // an unfinished line, moved to the buffer's start
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer + kept, capacity - kept);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;   // a folder, or unreadable
        }
        // A regular file fills a read unless it is at its end: a short read saves the read that gives 0.
        const bool atEnd = n == 0 || kept + static_cast<std::size_t>(n) < capacity;
        const char* p = buffer;
        const char* const end = buffer + kept + static_cast<std::size_t>(n);
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            if (nl > p) add(HashOf(std::string_view(p, static_cast<std::size_t>(nl - p))));
            p = nl + 1;
        }
        kept = static_cast<std::size_t>(end - p);
        if (atEnd) {
            if (kept > 0) add(HashOf(std::string_view(p, kept)));
            return;
        }
        if (kept == capacity) return;   // a line longer than any path: not a file list
        std::memmove(buffer, p, kept);
    }
}

// "/usr/bin", "/usr/lib", ... for each of bin, sbin and lib* in systemRoot that is a link to its
// /usr twin (a merged-/usr system, where dpkg may still list a file under the short name).
std::vector<std::string> MergedUsrFolders(const std::string& systemRoot) {
    std::vector<std::string> out;
    const UniqueFd rootFd(::open(systemRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.ok()) return out;
    const int listFd = ::fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return out;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "bin" && name != "sbin" && name.rfind("lib", 0) != 0) continue;
        char target[64];
        const ssize_t n = ::readlinkat(rootFd.get(), name.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (link == "usr/" + name || link == "/usr/" + name) out.push_back("/usr/" + name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

struct Cache {
    std::mutex mutex;
    std::string adminDir;
    std::string systemRoot;
    Snapshot snapshot;
    std::shared_ptr<const PackageFiles> files;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

std::shared_ptr<const PackageFiles> NothingOwned() {
    static const auto none = std::make_shared<const PackageFiles>();
    return none;
}

}  // namespace

std::string PackageFiles::AdminDir() {
    const char* dir = std::getenv("DPKG_ADMINDIR");
    return dir && *dir ? std::string(dir) : std::string(kDefaultAdminDir);
}

std::shared_ptr<const PackageFiles> PackageFiles::Load() { return LoadFrom(AdminDir(), "/"); }

std::shared_ptr<const PackageFiles> PackageFiles::LoadFrom(const std::string& adminDir, const std::string& systemRoot) {
    Cache& cache = TheCache();
    const std::lock_guard lock(cache.mutex);
    const std::string info = adminDir + "/info";
    const UniqueFd infoFd(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!infoFd.ok()) return NothingOwned();
    Snapshot snapshot;
    if (!TakeSnapshot(infoFd.get(), snapshot)) return NothingOwned();
    if (cache.files && cache.adminDir == adminDir && cache.systemRoot == systemRoot && cache.snapshot == snapshot)
        return cache.files;

    auto files = std::make_shared<PackageFiles>();
    // dpkg's lists hold about 150 paths each; the set grows if they hold more.
    std::size_t capacity = 16;
    while (capacity < snapshot.lists.size() * 160 * 3 / 2) capacity <<= 1;
    files->Resize(capacity);
    constexpr std::size_t kBuffer = 64 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    for (const ListFile& list : snapshot.lists)
        ReadList(infoFd.get(), list, buffer.get(), kBuffer, [&files](std::uint64_t h) { files->Insert(h); });
    if (!files->Empty()) files->mergedUsr_ = MergedUsrFolders(systemRoot);

    cache.adminDir = adminDir;
    cache.systemRoot = systemRoot;
    cache.snapshot = std::move(snapshot);
    cache.files = std::move(files);
    return cache.files;
}

namespace {

// The set's memory, zero-filled and made present in one call rather than a page fault at a time
// as the set fills (on a virtual machine a fault is dear). nullptr when the system has no memory.
std::uint64_t* MapSlots(std::size_t count) {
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

void PackageFiles::Insert(std::uint64_t h) {
    // At most two thirds full, so that a probe ends after a step or two; a set that cannot grow
    // keeps one slot free so that every probe ends.
    if ((count_ + 1) * 3 > capacity_ * 2 && !Resize(capacity_ ? capacity_ * 2 : 16) && count_ + 1 >= capacity_)
        return;
    const std::size_t mask = capacity_ - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0) {
        if (slots_[i] == h) return;
        i = (i + 1) & mask;
    }
    slots_[i] = h;
    ++count_;
}

bool PackageFiles::Holds(std::string_view path) const {
    if (count_ == 0) return false;
    const std::uint64_t h = HashOf(path);
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask; slots_[i] != 0; i = (i + 1) & mask)
        if (slots_[i] == h) return true;
    return false;
}

bool PackageFiles::Owns(std::string_view linuxPath) const {
    if (count_ == 0) return false;
    if (Holds(linuxPath)) return true;
    for (const std::string& folder : mergedUsr_) {
        if (linuxPath.size() > folder.size() && linuxPath.compare(0, folder.size(), folder) == 0 &&
            linuxPath[folder.size()] == '/')
            return Holds(linuxPath.substr(4));   // "/usr/lib/x" -> "/lib/x"
    }
    return false;
}

}  // namespace kelvane::platform
