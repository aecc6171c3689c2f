#include "platform/file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <chrono>
#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "platform/dir_reader.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/plumbing.h"
#include "platform/trash.h"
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
            found.atimeNs = st.atimeNs;
            found.owner = st.owner;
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
    out.Stamp(st.size, st.allocated, st.mtimeNs, st.ctimeNs, st.atimeNs, st.owner);
    out.folder = st.kind == EntryKind::Directory;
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

std::mutex gHookMutex;
std::function<void(int, const char*)> gBeforeRemoval;   // tests
std::atomic<bool> gHookSet{false};

void RunBeforeRemoval(int folderFd, const char* name) {
    if (!gHookSet.load(std::memory_order_acquire)) return;
    std::function<void(int, const char*)> hook;
    {
        const std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gBeforeRemoval;
    }
    if (hook) hook(folderFd, name);
}

// Changing or removing an entry: the one errno mapping.
DWORD changeError(int err) { return ErrorFromErrno(err); }

// Whether st is still the listed entry: ERROR_SUCCESS, ERROR_NOT_SAME_OBJECT (another inode, or
// another file born after the listed one went and given its inode number), ERROR_INVALID_DATA (no
// stamps were recorded: a change could not be seen), ERROR_FILE_INVALID (written, renamed, linked
// or changed in mode since: its size, modification or status-change time differ). A file of which
// this command removed another name (ctimeMayDiffer) changed its status-change time by that.
DWORD CompareWithListed(const EntryStat& st, std::uint64_t device, const EntryIdentity& identity, bool ctimeMayDiffer) {
    if (st.inode != identity.inodes.back() || st.device != device || st.birth != identity.birth)
        return ERROR_NOT_SAME_OBJECT;
    if (!identity.stamped) return ERROR_INVALID_DATA;
    if (st.size != identity.size || st.mtimeNs != identity.mtimeNs || (st.ctimeNs != identity.ctimeNs && !ctimeMayDiffer))
        return ERROR_FILE_INVALID;
    return ERROR_SUCCESS;
}

// A lease broken by another's open is told with a signal, SIGIO unless the descriptor names
// another, and SIGIO's default action ends the program. So each deletion session ignores SIGIO
// when nothing else is set for it (the break is read back with F_GETLEASE, never from the
// signal), and where someone has put a handler on it the session's descriptors are told to use
// SIGURG instead (ignored unless handled): one fcntl less per file in the usual case. Children
// started by the shell layer get SIGIO back as the default. True: route to SIGURG.
bool LeaseSignalNeedsRouting() {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0) return true;
    if ((current.sa_flags & SA_SIGINFO) != 0) return true;
    if (current.sa_handler == SIG_IGN) return false;
    if (current.sa_handler != SIG_DFL) return true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return ::sigaction(SIGIO, &ignore, nullptr) != 0;
}

// The write lease: ERROR_SUCCESS while no other open file description of the file exists;
// ERROR_SHARING_VIOLATION when one does (a descriptor, a mapping, a running program, a loop
// device, an overlay mount's open); ERROR_CANT_ACCESS_FILE when no lease can be had (not the owner
// and no CAP_LEASE, leases off, a file system without them).
DWORD TakeWriteLease(int fd, bool routeSignal = true) {
    if (routeSignal && ::fcntl(fd, F_SETSIG, SIGURG) != 0) return ERROR_CANT_ACCESS_FILE;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return ERROR_SUCCESS;
    return errno == EAGAIN || errno == EBUSY ? ERROR_SHARING_VIOLATION : ERROR_CANT_ACCESS_FILE;
}

// The private names a removal renames to: unguessable, one session's all different, matching none
// of the program's types, never over an entry (RENAME_NOREPLACE).
class PrivateNames {
public:
    PrivateNames() {
        if (::getrandom(&seed_, sizeof seed_, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed_))
            seed_ = (std::uint64_t{0x9E3779B97F4A7C15} * static_cast<std::uint32_t>(::getpid())) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // ".kelvane-" and 16 hexadecimal digits.
    const char* Next() {
        std::uint64_t x = seed_ + std::uint64_t{0x9E3779B97F4A7C15} * ++count_;
        x = (x ^ (x >> 30)) * std::uint64_t{0xBF58476D1CE4E5B9};
        x = (x ^ (x >> 27)) * std::uint64_t{0x94D049BB133111EB};
        x ^= x >> 31;
        std::memcpy(name_, ".kelvane-", 9);
        for (int i = 0; i < 16; ++i) name_[9 + i] = "0123456789abcdef"[(x >> (60 - 4 * i)) & 0xF];
        name_[25] = '\0';
        return name_;
    }
private:
    std::uint64_t seed_ = 0;
    std::uint64_t count_ = 0;
    char name_[26] = {};
};

// A file read-only for everyone goes as if its owner (or root) had cleared the bit first: true
// when this user could not have.
bool ReadOnlyForUs(const EntryStat& st, uid_t user) {
    return (st.mode & 0222) == 0 && st.owner != user && user != 0;
}

// What a removal of a regular file needs besides its folder and name.
struct RemovalRules {
    const EntryIdentity* identity = nullptr;   // the listed entry, or null: whatever the name holds
    bool ctimeMayDiffer = false;               // this command removed another name of the file
    bool uncheckedMayGo = false;               // the user agreed that files of unknown use may go
    bool checkOnly = false;                    // every check, nothing removed
    const OpenFileSet* alsoInUse = nullptr;    // files in use whatever the lease says (tests)
    PrivateNames* privateNames = nullptr;      // null: the name is removed where it stands
    TrashCans* trash = nullptr;                // not null: the file goes to its trash instead
    const std::string* linuxPath = nullptr;    // with trash: the file's Linux path
    TrashedFile* trashed = nullptr;            // with trash: where it went
    uid_t user = 0;                            // this process's effective user
    bool routeLeaseSignal = true;              // see LeaseSignalNeedsRouting
};

// The identity of what the name holds when the file could not be opened: the listed entry's
// mismatch when there is one, else `fallback`.
DWORD ExplainUnopened(int folderFd, const char* name, std::uint64_t device, const RemovalRules& rules, DWORD fallback,
                      EntryStat& st) {
    const DWORD rc = StatAt(folderFd, name, st);
    if (rc != ERROR_SUCCESS) return rc;
    if (rules.identity) {
        const DWORD same = CompareWithListed(st, device, *rules.identity, rules.ctimeMayDiffer);
        if (same != ERROR_SUCCESS) return same;
    }
    return fallback;
}

// Removes `name` from folderFd once it is known to be the listed entry and a regular file that
// nobody else has open (see DeletionSession in file_system.h). st gets what the removed file was.
// ERROR_SUCCESS, or why the file stays; nothing changed then.
DWORD RemoveChecked(int folderFd, std::uint64_t device, const char* name, const RemovalRules& rules, EntryStat& st) {
    int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOATIME | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EPERM)   // not the owner: no O_NOATIME
        fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    UniqueFd file(fd);
    bool leased = false;
    if (!file.ok()) {
        const int err = errno;
        switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EWOULDBLOCK: return ExplainUnopened(folderFd, name, device, rules, ERROR_SHARING_VIOLATION, st);
        default: break;
        }
        // A link (ELOOP), a special file, or a file this user may not read: what is it?
        const DWORD rc = ExplainUnopened(folderFd, name, device, rules, ERROR_CANT_ACCESS_FILE, st);
        if (rc != ERROR_CANT_ACCESS_FILE) return rc;
        if (st.kind != EntryKind::Regular) return st.kind == EntryKind::Symlink ? ERROR_NOT_SAME_OBJECT : ERROR_ACCESS_DENIED;
        if (ReadOnlyForUs(st, rules.user)) return ERROR_ACCESS_DENIED;
        if (!rules.uncheckedMayGo) return ERROR_CANT_ACCESS_FILE;
    } else {
        DWORD rc = StatAt(file.get(), "", st);
        if (rc != ERROR_SUCCESS) return rc;
        if (rules.identity) {
            rc = CompareWithListed(st, device, *rules.identity, rules.ctimeMayDiffer);
            if (rc != ERROR_SUCCESS) return rc;
        }
        if (st.kind != EntryKind::Regular) return ERROR_ACCESS_DENIED;   // a folder or special file in its place
        if (st.device != device) return ERROR_NOT_SAME_OBJECT;           // a mount point in its place
        if (ReadOnlyForUs(st, rules.user)) return ERROR_ACCESS_DENIED;
        if (rules.alsoInUse && rules.alsoInUse->contains(st.device, st.inode)) return ERROR_SHARING_VIOLATION;
        rc = TakeWriteLease(file.get(), rules.routeLeaseSignal);
        if (rc == ERROR_CANT_ACCESS_FILE && rules.uncheckedMayGo) rc = ERROR_SUCCESS;
        else leased = rc == ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
    }
    if (rules.checkOnly) return ERROR_SUCCESS;

    // The file about to go is the one open here, unless it was saved over since the open. The
    // name moves to a private one first, and what moved is checked: had another file taken the
    // name, it gets its name back.
    const auto stillLeased = [&]() { return !leased || ::fcntl(file.get(), F_GETLEASE) == F_WRLCK; };
    const char* removeName = name;
    if (rules.trash) {
        // To its file system's trash, never copied: the move itself is checked as the rename to a
        // private name is, and a file that another took the place of goes back.
        if (!file.ok()) return ERROR_CANT_ACCESS_FILE;
        RunBeforeRemoval(folderFd, name);
        if (!stillLeased()) return ERROR_SHARING_VIOLATION;
        return rules.trash->Put(folderFd, name, *rules.linuxPath, st.device, st.inode, *rules.trashed);
    }
    if (rules.privateNames && file.ok()) {
        RunBeforeRemoval(folderFd, name);
        const char* hidden = nullptr;
        for (int tries = 0; tries < 4 && !hidden; ++tries) {
            const char* candidate = rules.privateNames->Next();
            if (::renameat2(folderFd, name, folderFd, candidate, RENAME_NOREPLACE) == 0) {
                hidden = candidate;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (hidden) {
            EntryStat moved;
            const bool same = StatAt(folderFd, hidden, moved) == ERROR_SUCCESS && moved.inode == st.inode &&
                              moved.device == st.device;
            const DWORD rc = !same ? ERROR_NOT_SAME_OBJECT : !stillLeased() ? ERROR_SHARING_VIOLATION
                             : ::unlinkat(folderFd, hidden, 0) == 0 ? ERROR_SUCCESS : changeError(errno);
            if (rc != ERROR_SUCCESS) ::renameat2(folderFd, hidden, folderFd, name, RENAME_NOREPLACE);
            return rc;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EEXIST) return changeError(errno);
        // No rename without replacing here: a last look that the name still holds the open file.
        EntryStat now;
        if (StatAt(folderFd, name, now) != ERROR_SUCCESS || now.inode != st.inode || now.device != st.device)
            return ERROR_NOT_SAME_OBJECT;
    } else if (file.ok()) {
        RunBeforeRemoval(folderFd, name);
    }
    if (!stillLeased()) return ERROR_SHARING_VIOLATION;
    if (::unlinkat(folderFd, removeName, 0) != 0) return changeError(errno);
    return ERROR_SUCCESS;
}

// Whether this process can take a write lease at all: on a file of its own that nobody else can
// have open (an unnamed file in a memory file system; a memory file's own descriptor is open for
// writing in a way that counts against a lease, so it is reopened read-only through /proc).
bool LeasesWork() {
    for (const char* folder : {"/dev/shm", "/tmp"}) {
        const UniqueFd probe(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (probe.ok()) return TakeWriteLease(probe.get()) == ERROR_SUCCESS;
    }
    UniqueFd memory(static_cast<int>(::syscall(SYS_memfd_create, "kelvane-lease-probe", MFD_CLOEXEC)));
    if (!memory.ok()) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(memory.get());
    const UniqueFd probe(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    memory.reset();
    return probe.ok() && TakeWriteLease(probe.get()) == ERROR_SUCCESS;
}

}  // namespace

void BeforeRemovalForTesting(std::function<void(int folderFd, const char* name)> hook) {
    const std::lock_guard<std::mutex> lock(gHookMutex);
    gHookSet.store(static_cast<bool>(hook), std::memory_order_release);
    gBeforeRemoval = std::move(hook);
}

bool OpenFilesCheckable() { return LeasesWork(); }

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

DWORD DeleteFile(std::string_view path, const EntryIdentity* identity, InUseCheck inUse) {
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
    if (identity) {
        const DWORD same = CompareWithListed(st, parent.folder.device(), *identity, false);
        if (same != ERROR_SUCCESS) return same;
    }
    switch (st.kind) {
    case EntryKind::Symlink: break;   // the link itself goes, never its target
    case EntryKind::Regular:
        if ((st.mode & 0222) == 0) return ERROR_ACCESS_DENIED;   // read-only for everyone
        if (inUse == InUseCheck::Lease) {
            RemovalRules rules;
            rules.identity = identity;
            rules.user = ::geteuid();
            rules.routeLeaseSignal = LeaseSignalNeedsRouting();
            return RemoveChecked(parent.folder.fd(), parent.folder.device(), parent.name.c_str(), rules, st);
        }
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

}  // namespace

struct DeletionSession::State {
    DeletionSessionOptions options;
    OpenFileSet unlinkedNames;   // files of which a name went here and others stay
    PrivateNames privateNames;
    const uid_t user = ::geteuid();
    const bool routeLeaseSignal = LeaseSignalNeedsRouting();
    std::unique_ptr<TrashCans> trash;   // in trash mode
    std::string linuxPath;              // the current row's, in trash mode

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
                const DWORD fault = rc == ERROR_NOT_SAME_OBJECT ? rc : WayFault(base, levels[i].name, rc);
                Truncate(i);
                return fault;
            }
            levels[i].handle = std::move(next);
            ++held;
        }
        out = &levels[count - 1].handle;
        return ERROR_SUCCESS;
    }

    // Why a listed folder on the way could not be opened: ERROR_PATH_NOT_FOUND when nothing has its
    // name any more, ERROR_NOT_SAME_OBJECT when something else has (a link, a file, a mount),
    // else the error as it was (no permission, a path too long).
    static DWORD WayFault(const FolderHandle& parent, std::string_view name, DWORD rc) {
        rc = wayError(rc);
        if (rc != ERROR_PATH_NOT_FOUND) return rc;
        EntryStat st;
        return parent.StatEntry(name, st) == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_NOT_SAME_OBJECT;
    }

    // Removes `name` from the folder, when it is still the listed entry (identity) and may go.
    DWORD Remove(const FolderHandle& folder, std::string_view name, const EntryIdentity* identity,
                 RemovedFile* removed) {
        char buf[NAME_MAX + 1];
        if (name.find('\0') != std::string_view::npos) return ERROR_FILE_NOT_FOUND;   // no Linux name holds one
        if (name.size() > NAME_MAX) return ERROR_FILENAME_EXCED_RANGE;
        std::memcpy(buf, name.data(), name.size());
        buf[name.size()] = '\0';

        // A listed entry is a regular file (or a folder, which stays): it is opened and checked on
        // its descriptor. A row without identity may name a link, which goes itself.
        EntryStat st;
        RemovalRules rules;
        rules.identity = identity;
        rules.uncheckedMayGo = options.uncheckedMayGo;
        rules.checkOnly = options.checkOnly;
        rules.alsoInUse = &options.alsoInUse;
        rules.privateNames = &privateNames;
        rules.user = user;
        rules.routeLeaseSignal = routeLeaseSignal;
        TrashedFile trashed;
        if (trash) {
            rules.trash = trash.get();
            rules.linuxPath = &linuxPath;
            rules.trashed = &trashed;
        }
        if (identity) {
            rules.ctimeMayDiffer = unlinkedNames.contains(folder.device(), identity->inodes.back());
            const DWORD rc = RemoveChecked(folder.fd(), folder.device(), buf, rules, st);
            if (rc != ERROR_SUCCESS) return rc;
        } else {
            const DWORD statRc = StatAt(folder.fd(), buf, st);
            if (statRc != ERROR_SUCCESS) return statRc;
            if (st.kind == EntryKind::Regular) {
                rules.ctimeMayDiffer = unlinkedNames.contains(st.device, st.inode);
                const DWORD rc = RemoveChecked(folder.fd(), folder.device(), buf, rules, st);
                if (rc != ERROR_SUCCESS) return rc;
            } else if (st.kind == EntryKind::Symlink) {   // the link itself goes, never its target
                if (options.checkOnly) return ERROR_SUCCESS;
                // The folder is held open, so the name can only be looked up there; but the entry
                // could be swapped for another of the same name between the look and this call.
                // unlinkat with no flags still refuses a folder, so at worst a file or link just
                // put in its place goes.
                if (::unlinkat(folder.fd(), buf, 0) != 0) return changeError(errno);
            } else {
                return ERROR_ACCESS_DENIED;   // folders and special files
            }
        }
        if (st.links > 1 && !options.checkOnly && !trash) unlinkedNames.insert(st.device, st.inode);
        if (removed) {
            removed->allocated = st.allocated;
            removed->lastName = st.links <= 1;
            removed->trashed = trash && !options.checkOnly && !trashed.name.empty();
            if (removed->trashed) removed->trash = std::move(trashed);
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
            if (rc != ERROR_SUCCESS) return WayFault(*folder, names[i], rc);
            if (next.inode() != identity.inodes[i]) return ERROR_NOT_SAME_OBJECT;
            levels.push_back(Level{std::string(names[i]), next.inode(), std::move(next)});
            ++held;
            folder = &levels.back().handle;
        }
        CloseFarUp();
        return Remove(*folder, names.back(), &identity, removed);
    }
};

DeletionSession::DeletionSession(DeletionSessionOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    if (state_->options.trashTime) state_->trash = std::make_unique<TrashCans>(*state_->options.trashTime);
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
    if (s.trash) {
        s.linuxPath = drive->root == "/" ? std::string() : drive->root;
        for (std::string_view name : s.names) {
            s.linuxPath += '/';
            s.linuxPath.append(name);
        }
    }
    return identity.empty() ? s.DeleteUnlisted(*drive, removed) : s.DeleteListed(*drive, identity, removed);
}

}  // namespace kelvane::platform
