#include "platform/file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "platform/dir_reader.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/plumbing.h"
#include "platform/wildcard.h"

namespace kelvane::platform {

namespace {

// Why a path that SplitWindowsPath refused was refused: too long, or naming nothing.
DWORD refusedPathError(std::string_view path) {
    return path.size() > kMaxLinuxPath ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND;
}

// Errors met on the way to a folder: a missing or replaced folder is "path not found", whatever
// the precise cause.
DWORD wayError(DWORD rc) {
    return (rc == ERROR_ACCESS_DENIED || rc == ERROR_FILENAME_EXCED_RANGE) ? rc : ERROR_PATH_NOT_FOUND;
}

// The device a walk must stay on: the drive's (as found when its root was opened), or none for a
// path outside the drives.
std::uint64_t stayOn(const SplitPath& split, const FolderHandle& start) {
    return split.onDrive ? start.device() : 0;
}

// The folder holding the last name of a path, reached link-free from the start folder.
struct ParentFolder {
    FolderHandle folder;
    std::string name;                    // the last name; empty when the path names the start folder
    std::vector<std::uint64_t> chain;    // inodes of the folders below the start folder, down to `folder`
};

DWORD resolveParent(std::string_view path, ParentFolder& out) {
    const std::optional<SplitPath> split = SplitWindowsPath(path);
    if (!split) return refusedPathError(path);
    if (split->hasDotDot) return ERROR_PATH_NOT_FOUND;
    DWORD rc = FolderHandle::OpenStart(split->startFolder, split->device, false, out.folder);
    if (rc != ERROR_SUCCESS) return wayError(rc);
    const std::uint64_t device = stayOn(*split, out.folder);
    out.chain.clear();
    out.name.clear();
    if (split->names.empty()) return ERROR_SUCCESS;
    for (std::size_t i = 0; i + 1 < split->names.size(); ++i) {
        FolderHandle next;
        rc = out.folder.OpenChild(split->names[i], device, false, next);
        if (rc != ERROR_SUCCESS) return wayError(rc);
        out.chain.push_back(next.inode());
        out.folder = std::move(next);
    }
    out.name = split->names.back();
    if (out.name.find('\0') != std::string::npos) return ERROR_FILE_NOT_FOUND;   // no Linux name holds one
    if (out.name.size() > 255) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
}

// Changing or removing an entry: the one errno mapping.
DWORD changeError(int err) { return ErrorFromErrno(err); }

}  // namespace

DWORD AttributesOf(EntryKind kind, std::string_view name, bool readOnly) {
    const bool hidden = !name.empty() && name.front() == '.' && !IsDotEntry(name);
    switch (kind) {
    case EntryKind::Regular:
        return FILE_ATTRIBUTE_ARCHIVE | (hidden ? FILE_ATTRIBUTE_HIDDEN : 0u) |
               (readOnly ? FILE_ATTRIBUTE_READONLY : 0u);
    case EntryKind::Directory:
        return FILE_ATTRIBUTE_DIRECTORY | (hidden ? FILE_ATTRIBUTE_HIDDEN : 0u);
    case EntryKind::Symlink:
        return FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;
    default:
        return FILE_ATTRIBUTE_SYSTEM;
    }
}

// ---------------------------------------------------------------------------------------------
// Enumeration

struct FileEnumeration::State {
    std::vector<FindData> entries;
    std::size_t next = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

FileEnumeration::FileEnumeration() = default;

FileEnumeration::~FileEnumeration() = default;

void FileEnumeration::Close() { state_.reset(); }

bool FileEnumeration::IsOpen() const { return state_ != nullptr; }

std::uint64_t FileEnumeration::FolderDevice() const { return state_ ? state_->device : 0; }

std::uint64_t FileEnumeration::FolderInode() const { return state_ ? state_->inode : 0; }

DWORD FileEnumeration::First(std::string_view patternPath, DWORD attributeMask, FindData& out, bool wantReadOnly,
                             bool wantBirth) {
    Close();
    std::size_t sep = patternPath.size();
    while (sep > 0 && !IsPathSeparator(patternPath[sep - 1])) --sep;
    if (sep == 0) return ERROR_PATH_NOT_FOUND;
    const std::string_view folderPart = patternPath.substr(0, sep);
    const std::string_view pattern = patternPath.substr(sep);

    const std::optional<SplitPath> split = SplitWindowsPath(folderPart);
    if (!split) return refusedPathError(patternPath);
    if (split->hasDotDot) return ERROR_PATH_NOT_FOUND;
    FolderTree tree(*split);
    if (!ListingFits(tree.StartPlace(), pattern)) return ERROR_FILENAME_EXCED_RANGE;
    ListedFolder folder;
    const DWORD rc = tree.OpenStart(true, folder);
    if (rc != ERROR_SUCCESS) return wayError(rc);
    if (pattern.empty()) return ERROR_FILE_NOT_FOUND;

    // One listing per thread: its buffer is reused from folder to folder.
    thread_local FolderListing listing;
    const ListingSelection select = [pattern, attributeMask](const ListedEntry& e) -> std::uint64_t {
        return AttributesPass(e.attributes, attributeMask) && WildcardMatch(pattern, e.name) ? 1 : 0;
    };
    if (listing.Read(folder.handle, tree.MountedIn(folder.place), true, select) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;

    auto state = std::make_unique<State>();
    state->device = folder.handle.device();
    state->inode = folder.handle.inode();
    state->entries.reserve(listing.Entries().size());
    for (const ListedEntry& e : listing.Entries()) {
        const DWORD attributes = wantReadOnly ? AttributesWithReadOnly(folder.handle, e) : e.attributes;
        FindData found{std::string(e.name), attributes, e.inode};
        EntryStat st;
        if (wantBirth && !IsDotEntry(e.name) && StatListed(folder.handle, e, st)) {
            found.birth = st.birth;
            found.stamped = true;
            found.size = st.size;
            found.allocated = st.allocated;
            found.mtimeNs = st.mtimeNs;
            found.ctimeNs = st.ctimeNs;
        }
        state->entries.push_back(std::move(found));
    }
    if (state->entries.empty()) return ERROR_FILE_NOT_FOUND;
    state_ = std::move(state);
    return Next(out);
}

DWORD FileEnumeration::Next(FindData& out) {
    if (!state_) return ERROR_INVALID_HANDLE;
    if (state_->next >= state_->entries.size()) return ERROR_NO_MORE_FILES;
    out = std::move(state_->entries[state_->next++]);
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Identity, attributes, deletion

DWORD IdentifyPath(std::string_view path, EntryIdentity& out) {
    out = {};
    ParentFolder parent;
    const DWORD rc = resolveParent(path, parent);
    if (rc != ERROR_SUCCESS) return rc;
    if (parent.name.empty()) {   // the start folder itself: nothing below it to name
        out.device = parent.folder.device();
        return ERROR_SUCCESS;
    }
    EntryStat st;
    const DWORD statRc = parent.folder.StatEntry(parent.name, st);
    if (statRc != ERROR_SUCCESS) return statRc;
    out.device = parent.folder.device();
    out.inodes = InodeChain(std::make_shared<const std::vector<std::uint64_t>>(std::move(parent.chain)), st.inode);
    out.birth = st.birth;
    return ERROR_SUCCESS;
}

std::size_t OpenFileSet::Hash::operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
}

bool OpenFileSet::contains(std::uint64_t device, std::uint64_t inode) const {
    return set_.count({device, inode}) != 0;
}

void OpenFileSet::insert(std::uint64_t device, std::uint64_t inode) { set_.insert({device, inode}); }

namespace {
// The inode number of the first PID namespace's file (/proc/self/ns/pid), fixed by the kernel.
constexpr std::uint64_t kFirstPidNamespaceInode = 0xEFFFFFFCu;
std::atomic<bool> gPreferLeases{false};
}  // namespace

void PreferLeasesForTesting(bool prefer) { gPreferLeases.store(prefer); }

OpenFileSet OpenFileSet::Read() {
    OpenFileSet result;
    FolderHandle proc;
    if (FolderHandle::OpenStart("/proc", 0, true, proc) != ERROR_SUCCESS) return result;
    DirReader reader(32 * 1024);
    std::vector<DirEntry> entries;
    if (reader.Read(proc, entries) != ERROR_SUCCESS) return result;
    std::vector<std::string> pids;
    for (const DirEntry& e : entries)
        if (!e.name.empty() && std::all_of(e.name.begin(), e.name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            pids.emplace_back(e.name);

    // Every process is seen only by root in the first PID namespace (whose namespace file has a
    // fixed inode number), and only while no process's fd folder refuses it.
    struct stat ns {};
    result.everyProcess_ = ::geteuid() == 0 && ::stat("/proc/self/ns/pid", &ns) == 0 &&
                           static_cast<std::uint64_t>(ns.st_ino) == kFirstPidNamespaceInode;
    // A process that ended meanwhile is simply gone; one that refuses is not seen.
    const auto seen = [&result](DWORD rc) {
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) result.everyProcess_ = false;
        return rc == ERROR_SUCCESS;
    };
    for (const std::string& pid : pids) {
        FolderHandle process;
        FolderHandle fds;
        // Processes of other users are not readable; they are simply not counted.
        if (!seen(proc.OpenChild(pid, 0, false, process))) continue;
        if (!seen(process.OpenChild("fd", 0, true, fds))) continue;
        if (!seen(reader.Read(fds, entries))) continue;
        for (const DirEntry& e : entries) {
            if (IsDotEntry(e.name)) continue;
            struct stat st {};
            // The fd entries are links to the open files: stat follows them to the file itself.
            if (::fstatat(fds.fd(), e.name.data(), &st, 0) == 0 && S_ISREG(st.st_mode))
                result.insert(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
        }
    }
    return result;
}

namespace {

// /proc can tell the files open in this user's processes: a proc file system whose fd folders
// this process can read (its own, at least).
bool ProcShowsOpenFiles() {
    struct statfs fs {};
    if (::statfs("/proc", &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
    const UniqueFd own(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return own.ok();
}

// This process may take a lease on any file, its own or not.
bool MayLeaseAnyFile() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_LEASE)].effective & CAP_TO_MASK(CAP_LEASE)) != 0;
}

}  // namespace

bool OpenFilesCheckable() { return MayLeaseAnyFile() || ProcShowsOpenFiles(); }

DWORD SetFileAttributes(std::string_view path, DWORD attributes) {
    ParentFolder parent;
    const DWORD rc = resolveParent(path, parent);
    if (rc != ERROR_SUCCESS) return rc;
    if (parent.name.empty()) return ERROR_SUCCESS;   // the drive root: a folder

    // A path-only descriptor of the entry itself (a link is not followed), so that the mode
    // changed below belongs to the very file that was checked.
    const int fd = ::openat(parent.folder.fd(), parent.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : changeError(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(st.st_mode)) {   // links, folders and special files keep their mode
        ::close(fd);
        return ERROR_SUCCESS;
    }
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (wanted == mode) {
        ::close(fd);
        return ERROR_SUCCESS;
    }
    // fchmod does not take an O_PATH descriptor; its /proc/self/fd name reaches the same inode.
    const std::string procName = "/proc/self/fd/" + std::to_string(fd);
    int result = ::chmod(procName.c_str(), wanted);
    int err = errno;
    if (result != 0 && err == ENOENT) {
        // No /proc: open the file for reading (never a device or FIFO: it was checked regular, and
        // O_NONBLOCK keeps even a swapped-in FIFO from blocking) and check it is still the same one.
        const int rfd = ::openat(parent.folder.fd(), parent.name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat again {};
        if (rfd >= 0 && ::fstat(rfd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
            result = ::fchmod(rfd, wanted);
            err = errno;
        } else {
            result = -1;
            err = rfd < 0 ? errno : ENOENT;
        }
        if (rfd >= 0) ::close(rfd);
    }
    ::close(fd);
    return result == 0 ? ERROR_SUCCESS : changeError(err);
}

DWORD DeleteFile(std::string_view path, const EntryIdentity* identity, const OpenFileSet* openFiles) {
    ParentFolder parent;
    const DWORD rc = resolveParent(path, parent);
    if (rc != ERROR_SUCCESS) return rc;
    if (parent.name.empty()) return ERROR_ACCESS_DENIED;   // the drive root: a folder

    if (identity) {
        if (identity->device != parent.folder.device() || identity->inodes.size() != parent.chain.size() + 1 ||
            !std::equal(parent.chain.begin(), parent.chain.end(), identity->inodes.begin()))
            return ERROR_NOT_SAME_OBJECT;
    }
    EntryStat st;
    const DWORD statRc = parent.folder.StatEntry(parent.name, st);
    if (statRc != ERROR_SUCCESS) return statRc;
    if (identity && st.inode != identity->inodes.back()) return ERROR_NOT_SAME_OBJECT;
    // A file made after the listing may have been given the freed inode number of the listed one.
    if (identity && identity->birth != 0 && st.birth != identity->birth) return ERROR_NOT_SAME_OBJECT;
    if (identity && identity->stamped &&
        (st.size != identity->size || st.mtimeNs != identity->mtimeNs || st.ctimeNs != identity->ctimeNs))
        return ERROR_FILE_INVALID;

    switch (st.kind) {
    case EntryKind::Symlink: break;   // the link itself goes, never its target
    case EntryKind::Regular:
        if ((st.mode & 0222) == 0) return ERROR_ACCESS_DENIED;   // read-only for everyone
        if (openFiles && openFiles->contains(st.device, st.inode)) return ERROR_SHARING_VIOLATION;
        break;
    default: return ERROR_ACCESS_DENIED;   // folders and special files
    }
    // The folder is held open, so the name can only be looked up there; but the entry could be
    // swapped for another of the same name between the check above and this call. unlinkat with
    // no flags still refuses a folder, so at worst a file or link just put in its place goes.
    if (::unlinkat(parent.folder.fd(), parent.name.c_str(), 0) != 0) return changeError(errno);
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Deletion session

namespace {

// Folder handles a session keeps open along the current chain; deeper chains reopen the upper
// folders from the nearest one still held.
constexpr std::size_t kMaxHeldFolders = 64;

// A drive path read as every path is (paths.h), into views of the text (no copies): ERROR_SUCCESS,
// or the error a refused path gives.
DWORD splitDrivePath(std::string_view path, const DriveList& drives, const Drive*& drive,
                     std::vector<std::string_view>& names) {
    names.clear();
    PathStart start;
    const bool named = ReadWindowsPath(path, drives, start, [&names](std::string_view name) { names.push_back(name); });
    drive = start.drive;
    if (!drive) return ERROR_PATH_NOT_FOUND;   // not a drive path, or no such drive
    if (!named) return refusedPathError(path);
    return start.hasDotDot ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
}

// What the removal of one name needs to know about its entry (one statx, not following a link).
struct RemovalStat {
    mode_t mode = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;
    uid_t owner = 0;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint64_t links = 0;
};

DWORD statForRemoval(int folderFd, const char* name, RemovalStat& out) {
    struct statx sx {};
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_BTIME | STATX_SIZE | STATX_BLOCKS |
                    STATX_MTIME | STATX_CTIME | STATX_NLINK,
                &sx) == 0) {
        out.mode = sx.stx_mode;
        out.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
        out.inode = static_cast<std::uint64_t>(sx.stx_ino);
        out.birth = (sx.stx_mask & STATX_BTIME)
                        ? static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec
                        : 0;
        out.owner = sx.stx_uid;
        out.size = sx.stx_size;
        out.allocated = sx.stx_blocks * 512u;
        out.mtimeNs = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
        out.ctimeNs = static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec;
        out.links = sx.stx_nlink;
        return ERROR_SUCCESS;
    }
    struct stat st {};
    if ((errno != ENOSYS && errno != EPERM) || ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        switch (errno) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ERROR_PATH_NOT_FOUND;
        }
    }
    out.mode = st.st_mode;
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.birth = 0;
    out.owner = st.st_uid;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
    out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out.links = static_cast<std::uint64_t>(st.st_nlink);
    return ERROR_SUCCESS;
}

}  // namespace

// How long the files open in visible processes, once read, stand for the present.
constexpr auto kOpenFilesFresh = std::chrono::milliseconds(500);

// The answer of the check of one file for use by others.
enum class Use { Free, InUse, Unknown };

struct DeletionSession::State {
    OpenFileSet alsoInUse;       // files in use whatever the check says (tests)
    bool uncheckedMayGo = false;
    OpenFileSet unlinkedNames;   // files of which a name went here and others stay
    uid_t user = ::geteuid();

    // The files open in visible processes, read when a file cannot be leased and the last
    // reading is too old; procChecked: whether /proc can tell them at all (asked once).
    OpenFileSet openFiles;
    std::chrono::steady_clock::time_point openFilesRead{};
    bool openFilesValid = false;
    int procUsable = -1;   // -1: not asked yet

    bool preferLeases = gPreferLeases.load();

    // In use by a visible process, by /proc's word read afresh enough: Unknown when /proc cannot say.
    Use ProcSays(std::uint64_t device, std::uint64_t inode) {
        if (procUsable < 0) procUsable = ProcShowsOpenFiles() ? 1 : 0;
        if (procUsable == 0) return Use::Unknown;
        const auto now = std::chrono::steady_clock::now();
        if (!openFilesValid || now - openFilesRead > kOpenFilesFresh) {
            openFiles = OpenFileSet::Read();
            openFilesRead = std::chrono::steady_clock::now();
            openFilesValid = true;
        }
        return openFiles.contains(device, inode) ? Use::InUse : Use::Free;
    }

    // The same where the reading sees every process there is, else Unknown (a lease decides then).
    Use EveryProcessSays(std::uint64_t device, std::uint64_t inode) {
        if (preferLeases) return Use::Unknown;
        const Use use = ProcSays(device, inode);
        return openFilesValid && openFiles.seesEveryProcess() ? use : Use::Unknown;
    }

    // The chain verified for the last listed row: its drive, the drive root's handle, and each
    // folder below it with the inode it was checked to have (handles of far-up folders closed).
    struct Level {
        std::string name;
        std::uint64_t inode = 0;
        FolderHandle handle;
    };
    char letter = 0;
    std::string rootPath;
    FolderHandle root;
    std::vector<Level> levels;
    std::size_t held = 0;                  // levels with an open handle
    std::vector<std::string_view> names;   // the current row's names, reused

    void Forget() {
        letter = 0;
        rootPath.clear();
        root.Close();
        levels.clear();
        held = 0;
    }

    void Truncate(std::size_t keep) {
        while (levels.size() > keep) {
            if (levels.back().handle.valid()) --held;
            levels.pop_back();
        }
    }

    // Keeps at most kMaxHeldFolders handles: the deepest, which the next rows most likely need.
    void CloseFarUp() {
        for (std::size_t i = 0; held > kMaxHeldFolders && i < levels.size(); ++i) {
            if (!levels[i].handle.valid()) continue;
            levels[i].handle.Close();
            --held;
        }
    }

    // The handle of the deepest of the first `count` levels (the root for 0), reopened from the
    // nearest held folder above when its own was closed, each reopened folder checked to be the
    // inode verified before.
    DWORD HandleOf(std::size_t count, const FolderHandle*& out) {
        if (count == 0) {
            out = &root;
            return ERROR_SUCCESS;
        }
        std::size_t from = count;
        while (from > 0 && !levels[from - 1].handle.valid()) --from;
        for (std::size_t i = from; i < count; ++i) {
            const FolderHandle& base = i == 0 ? root : levels[i - 1].handle;
            FolderHandle next;
            DWORD rc = base.OpenChild(levels[i].name, root.device(), false, next);
            if (rc == ERROR_SUCCESS && next.inode() != levels[i].inode) rc = ERROR_NOT_SAME_OBJECT;
            if (rc != ERROR_SUCCESS) {
                Truncate(i);
                return rc == ERROR_NOT_SAME_OBJECT ? rc : wayError(rc);
            }
            levels[i].handle = std::move(next);
            ++held;
        }
        out = &levels[count - 1].handle;
        return ERROR_SUCCESS;
    }

    // Removes the regular file `name` (checked to be st) unless a process holds it open: under a
    // /proc's word where it sees every process, else under a write lease when one can be had, else
    // by /proc's word for the processes it sees (see DeletionSession).
    DWORD RemoveUnused(const FolderHandle& folder, const char* name, const RemovalStat& st) {
        switch (EveryProcessSays(st.device, st.inode)) {
        case Use::InUse: return ERROR_SHARING_VIOLATION;
        case Use::Free: return ::unlinkat(folder.fd(), name, 0) == 0 ? ERROR_SUCCESS : changeError(errno);
        case Use::Unknown: break;
        }
        int fd = ::openat(folder.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOATIME | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EPERM)   // not the owner: no O_NOATIME
            fd = ::openat(folder.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        UniqueFd file(fd);
        if (!file.ok()) {
            switch (errno) {
            case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;   // another holds a lease on it
            case ENOENT: return ERROR_FILE_NOT_FOUND;
            case ELOOP:
            case ENXIO:
            case ENOTDIR: return ERROR_NOT_SAME_OBJECT;          // something else took its name
            default: break;                                      // not readable: /proc decides
            }
        } else {
            struct stat now {};
            if (::fstat(file.get(), &now) != 0) return ERROR_ACCESS_DENIED;
            if (static_cast<std::uint64_t>(now.st_ino) != st.inode || static_cast<std::uint64_t>(now.st_dev) != st.device)
                return ERROR_NOT_SAME_OBJECT;
            // A lease broken by another's open is told with a signal: SIGURG, which is ignored unless
            // a handler is set, never SIGIO, which would end the program.
            if (::fcntl(file.get(), F_SETSIG, SIGURG) == 0 && ::fcntl(file.get(), F_SETLEASE, F_WRLCK) == 0) {
                // No other open file description: another open waits for the lease's end. One that
                // came in between breaks the lease, and the file stays.
                DWORD rc = ERROR_SUCCESS;
                if (::fcntl(file.get(), F_GETLEASE) != F_WRLCK) rc = ERROR_SHARING_VIOLATION;
                else if (::unlinkat(folder.fd(), name, 0) != 0) rc = changeError(errno);
                ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
                return rc;
            }
            if (errno == EAGAIN) return ERROR_SHARING_VIOLATION;   // open elsewhere
            file.reset();   // not to count as a holder in /proc below
        }
        switch (ProcSays(st.device, st.inode)) {
        case Use::InUse: return ERROR_SHARING_VIOLATION;
        case Use::Unknown:
            if (!uncheckedMayGo) return ERROR_SHARING_VIOLATION;   // cannot be told: it stays
            break;
        case Use::Free: break;
        }
        if (::unlinkat(folder.fd(), name, 0) != 0) return changeError(errno);
        return ERROR_SUCCESS;
    }

    // Removes `name` from the folder, when it is still the listed entry (identity: its inode and
    // birth) and may go.
    DWORD Remove(const FolderHandle& folder, std::string_view name, const EntryIdentity* identity,
                 RemovedFile* removed) {
        char buf[NAME_MAX + 1];
        if (name.find('\0') != std::string_view::npos) return ERROR_FILE_NOT_FOUND;   // no Linux name holds one
        if (name.size() > NAME_MAX) return ERROR_FILENAME_EXCED_RANGE;
        std::memcpy(buf, name.data(), name.size());
        buf[name.size()] = '\0';

        RemovalStat st;
        const DWORD statRc = statForRemoval(folder.fd(), buf, st);
        if (statRc != ERROR_SUCCESS) return statRc;
        if (identity) {
            if (st.inode != identity->inodes.back() || st.device != folder.device()) return ERROR_NOT_SAME_OBJECT;
            // A file made after the listing may have been given the freed inode number of the listed one.
            if (identity->birth != 0 && st.birth != identity->birth) return ERROR_NOT_SAME_OBJECT;
            // The listed file, but written, renamed, linked or changed in mode since. A file of
            // which this session removed another name changed its status-change time by that.
            if (identity->stamped &&
                (st.size != identity->size || st.mtimeNs != identity->mtimeNs ||
                 (st.ctimeNs != identity->ctimeNs && !unlinkedNames.contains(st.device, st.inode))))
                return ERROR_FILE_INVALID;
        }
        if (S_ISREG(st.mode)) {
            // Read-only for everyone: it goes as if its owner (or root) had cleared the bit first.
            if ((st.mode & 0222) == 0 && st.owner != user && user != 0) return ERROR_ACCESS_DENIED;
            if (alsoInUse.contains(st.device, st.inode)) return ERROR_SHARING_VIOLATION;
            const DWORD rc = RemoveUnused(folder, buf, st);
            if (rc != ERROR_SUCCESS) return rc;
        } else if (S_ISLNK(st.mode)) {   // the link itself goes, never its target
            // The folder is held open, so the name can only be looked up there; but the entry
            // could be swapped for another of the same name between the check above and this
            // call. unlinkat with no flags still refuses a folder, so at worst a file or link just
            // put in its place goes.
            if (::unlinkat(folder.fd(), buf, 0) != 0) return changeError(errno);
        } else {
            return ERROR_ACCESS_DENIED;   // folders and special files
        }
        if (st.links > 1) unlinkedNames.insert(st.device, st.inode);
        if (removed) {
            removed->allocated = st.allocated;
            removed->lastName = st.links <= 1;
        }
        return ERROR_SUCCESS;
    }

    DWORD DeleteUnlisted(const Drive& drive, RemovedFile* removed) {
        FolderHandle folder;
        DWORD rc = FolderHandle::OpenStart(drive.root, drive.device, false, folder);
        const std::uint64_t device = folder.device();
        for (std::size_t i = 0; rc == ERROR_SUCCESS && i + 1 < names.size(); ++i) {
            FolderHandle next;
            rc = folder.OpenChild(names[i], device, false, next);
            folder = std::move(next);
        }
        if (rc != ERROR_SUCCESS) return wayError(rc);
        return Remove(folder, names.back(), nullptr, removed);
    }

    DWORD DeleteListed(const Drive& drive, const EntryIdentity& identity, RemovedFile* removed) {
        if (letter != drive.letter || rootPath != drive.root || !root.valid()) {
            Forget();
            const DWORD rc = FolderHandle::OpenStart(drive.root, drive.device, false, root);
            if (rc != ERROR_SUCCESS) {
                root.Close();
                return wayError(rc);
            }
            letter = drive.letter;
            rootPath = drive.root;
        }
        const std::size_t folders = names.size() - 1;
        if (identity.device != root.device() || identity.inodes.size() != names.size()) return ERROR_NOT_SAME_OBJECT;

        // The folders this row shares with the verified chain, then the rest, each checked.
        std::size_t shared = 0;
        while (shared < folders && shared < levels.size() && levels[shared].name == names[shared] &&
               levels[shared].inode == identity.inodes[shared])
            ++shared;
        Truncate(shared);
        const FolderHandle* folder = nullptr;
        DWORD rc = HandleOf(shared, folder);
        if (rc != ERROR_SUCCESS) return rc;
        for (std::size_t i = shared; i < folders; ++i) {
            FolderHandle next;
            rc = folder->OpenChild(names[i], root.device(), false, next);
            if (rc != ERROR_SUCCESS) return wayError(rc);
            if (next.inode() != identity.inodes[i]) return ERROR_NOT_SAME_OBJECT;
            levels.push_back(Level{std::string(names[i]), next.inode(), std::move(next)});
            ++held;
            folder = &levels.back().handle;
        }
        CloseFarUp();
        return Remove(*folder, names.back(), &identity, removed);
    }
};

DeletionSession::DeletionSession(bool uncheckedMayGo) : DeletionSession(OpenFileSet{}, uncheckedMayGo) {}

DeletionSession::DeletionSession(OpenFileSet alsoInUse, bool uncheckedMayGo) : state_(std::make_unique<State>()) {
    state_->alsoInUse = std::move(alsoInUse);
    state_->uncheckedMayGo = uncheckedMayGo;
}

DeletionSession::~DeletionSession() = default;

DWORD DeletionSession::DeleteListed(std::string_view path, const EntryIdentity& identity, RemovedFile* removed) {
    State& s = *state_;
    // Held for the row: the drive found below stays valid whatever happens to the list meanwhile.
    const std::shared_ptr<const DriveList> drives = CurrentDrivesOfThisThread();
    const Drive* drive = nullptr;
    const DWORD rc = splitDrivePath(path, *drives, drive, s.names);
    if (rc != ERROR_SUCCESS) return rc;
    if (s.names.empty()) return ERROR_ACCESS_DENIED;   // the drive root: a folder
    return identity.empty() ? s.DeleteUnlisted(*drive, removed) : s.DeleteListed(*drive, identity, removed);
}

}  // namespace kelvane::platform
