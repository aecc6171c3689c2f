/*
 * Moves a file into a trash folder on its own file system by renaming, and later puts it back or
 * deletes it for good. Put gets the trash from CanFor, which keeps one Can per device with its
 * files/ and info/ folders open; it claims a name by creating the .trashinfo, renames the file in
 * and records its identity in a TrashedFile. RestoreTrashed and PurgeTrashed work from that record
 * alone: they open the trash again by path and compare the stored file with the record before they
 * touch it.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/dir_reader.h"
#include "platform/paths.h"
#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Bounds the numbered names Put tries, so a trash full of the same name ends in
// ERROR_NOT_SUPPORTED rather than an endless loop.
constexpr int kMaxNameTries = 10000;

// Opens (making it, 0700, when missing) the folder `name` in dirFd, never through a link; the
// folder must be a real folder on `device`, and, when owner >= 0, belong to owner and let nobody
// else in. -1 when it cannot be had.
int OpenOwnFolder(int dirFd, const char* name, std::uint64_t device, long owner) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing name is created. A link or a plain file there fails with another error and is
    // left as it is.
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means another process made the folder in between; the second open and the checks
        // below then judge that one.
        if (::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) return -1;
        fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat st {};
    // Checked on the open descriptor, so the answer holds for the folder actually opened even if
    // the name is changed meanwhile. With an owner given, mode 0700 passes, while 0750 leaves 0050
    // under the mask and is refused.
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device ||
        (owner >= 0 && (st.st_uid != static_cast<uid_t>(owner) || (st.st_mode & 0077) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The top folder of the file system that holds path (on device): the highest folder above it
// still on that device.
std::string TopFolderOf(const std::string& path, std::uint64_t device) {
    std::string top = ParentOf(path);
    for (;;) {
        if (top == "/") return top;
        const std::string up = ParentOf(top);
        struct stat st {};
        // With a device mounted at /mnt/usb, /mnt/usb/a/b.txt climbs from /mnt/usb/a to /mnt/usb
        // and stops there, as /mnt is on another device. A parent that cannot be read also ends
        // the climb.
        if (::stat(up.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device) return top;
        top = up;
    }
}

// The bytes TrashInfoText writes as they are. '/' is among them, so the path keeps its separators;
// '%' is not, so a literal one becomes %25 and decoding stays unambiguous.
bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')' || c == '/';
}

// A name that, with a number's suffix and ".trashinfo", fits in a name: cut at a character's start.
std::string NameFor(std::string_view name, int number) {
    // The first try keeps the plain name, the second appends ".2": report.txt, then report.txt.2.
    // Room for ".trashinfo" is set aside in both cases, since the same name is used in files/ and
    // info/.
    const std::string suffix = number <= 1 ? std::string() : "." + std::to_string(number);
    const std::size_t keep = Utf8PrefixLength(name, kMaxLinuxName - kInfoSuffix.size() - suffix.size());
    return std::string(name.substr(0, keep)) + suffix;
}

// An inode number can be given again to a later file, so birth, size and times must agree too. The
// change time matches because Put records it after the rename, which may itself update it.
bool SameFile(const EntryStat& st, const TrashedFile& file) {
    return st.kind == EntryKind::Regular && st.device == file.device && st.inode == file.inode &&
           st.birth == file.birth && st.size == file.size && st.mtimeNs == file.mtimeNs && st.ctimeNs == file.ctimeNs;
}

// The trash's files/ and info/ folders, never through a link.
bool OpenTrash(const std::string& trash, UniqueFd& files, UniqueFd& info) {
    // Unlike CanFor this creates nothing: a trash that is gone has nothing to restore or purge.
    const UniqueFd folder(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) return false;
    files.reset(::openat(folder.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    info.reset(::openat(folder.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return files.ok() && info.ok();
}

// The trashed file, checked to be the one that was put there: ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND or ERROR_FILE_INVALID.
DWORD CheckTrashed(int filesFd, const TrashedFile& file) {
    EntryStat st;
    const DWORD rc = StatAt(filesFd, file.name.c_str(), st);
    if (rc == ERROR_FILE_NOT_FOUND) return rc;
    if (rc != ERROR_SUCCESS) return rc;
    return SameFile(st, file) ? ERROR_SUCCESS : ERROR_FILE_INVALID;
}

}  // namespace

std::string TrashInfoText(const std::string& path, const std::string& deletionDate) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char ch : path) {
        // Unsigned, because a negative char would index outside kHex. The byte 0xC3 gives C from
        // the high half and 3 from the low: %C3.
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + deletionDate + "\n";
}

struct TrashCans::Can {
    bool usable = false;
    std::string folder;        // the trash folder
    std::string pathBase;      // "" for absolute paths in .trashinfo, else the top folder + "/"
    UniqueFd files;
    UniqueFd info;
};

TrashCans::TrashCans(std::int64_t deletionTime) : deletionTime_(deletionTime) {
    const std::time_t when = static_cast<std::time_t>(deletionTime);
    std::tm local {};
    char text[32] = "1970-01-01T00:00:00";
    // If the time cannot be converted, the preset text stays, so the .trashinfo still has a
    // well-formed date.
    if (::localtime_r(&when, &local)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    deletionDate_ = text;
}

// Defined here because destroying the Can objects held in cans_ needs their full type, which only
// this file has.
TrashCans::~TrashCans() = default;

TrashCans::Can* TrashCans::CanFor(std::uint64_t device, const std::string& originalPath) {
    auto& slot = cans_[device];
    if (slot) return slot.get();
    // The slot is filled before anything can fail, so a failure is remembered as well: later files
    // on this device get the same unusable Can without another attempt. The first path seen for a
    // device also settles its top folder.
    slot = std::make_unique<Can>();
    Can& can = *slot;
    const uid_t user = ::geteuid();

    // The home trash serves the file system it is on.
    const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (!homeLooked_) {
        homeLooked_ = true;
        struct stat st {};
        if (!data.empty() && ::stat(data.c_str(), &st) == 0) homeDevice_ = static_cast<std::uint64_t>(st.st_dev);
    }
    if (homeDevice_ != 0 && device == homeDevice_) {
        const UniqueFd base(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // No owner is asked for here, so an existing home trash is accepted with whatever owner
        // and mode it has.
        const UniqueFd trash(base.ok() ? OpenOwnFolder(base.get(), "Trash", device, -1) : -1);
        if (trash.ok()) {
            can.files.reset(OpenOwnFolder(trash.get(), "files", device, -1));
            can.info.reset(OpenOwnFolder(trash.get(), "info", device, -1));
            can.folder = data + "/Trash";
            can.usable = can.files.ok() && can.info.ok();
        }
        // Returned even when unusable: the home file system does not fall back to a top folder's
        // trash.
        return &can;
    }

    // A top folder's: the administrator's shared .Trash (a real folder, sticky) with a folder per
    // user, else the user's own .Trash-$uid.
    const std::string top = TopFolderOf(originalPath, device);
    const UniqueFd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd.ok()) return &can;
    const std::string uid = std::to_string(user);
    std::string folder;
    UniqueFd trash;
    struct stat shared {};
    // The sticky bit keeps users from renaming or removing one another's folders inside the shared
    // one; without it the shared folder is passed over.
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        const UniqueFd sharedFd(::openat(topFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.ok()) {
            trash.reset(OpenOwnFolder(sharedFd.get(), uid.c_str(), device, user));
            folder = (top == "/" ? "" : top) + "/.Trash/" + uid;
        }
    }
    // Also reached when the user's folder in .Trash was refused, for example because others have
    // access to it.
    if (!trash.ok()) {
        const std::string own = ".Trash-" + uid;
        trash.reset(OpenOwnFolder(topFd.get(), own.c_str(), device, user));
        folder = (top == "/" ? "" : top) + "/" + own;
    }
    if (!trash.ok()) return &can;
    can.files.reset(OpenOwnFolder(trash.get(), "files", device, user));
    can.info.reset(OpenOwnFolder(trash.get(), "info", device, user));
    can.folder = folder;
    // For top "/" the base is "/" alone, not "//", so that Put's prefix test still matches.
    can.pathBase = top == "/" ? "/" : top + "/";
    can.usable = can.files.ok() && can.info.ok();
    return &can;
}

// The caller passes the device and inode of the file it checked; out is filled only on success.
DWORD TrashCans::Put(int folderFd, const char* name, const std::string& originalPath, std::uint64_t device,
                     std::uint64_t inode, TrashedFile& out) {
    Can* can = CanFor(device, originalPath);
    if (!can || !can->usable) return ERROR_NOT_SUPPORTED;
    std::string path = originalPath;
    // With base /mnt/usb/, the path /mnt/usb/a/b.txt is recorded as a/b.txt, which stays right
    // when the device is mounted elsewhere. The home trash has an empty base and keeps the
    // absolute path.
    if (!can->pathBase.empty() && path.compare(0, can->pathBase.size(), can->pathBase) == 0)
        path.erase(0, can->pathBase.size());
    const std::string info = TrashInfoText(path, deletionDate_);

    const std::string_view base(name);
    for (int number = 1; number <= kMaxNameTries; ++number) {
        const std::string candidate = NameFor(base, number);
        const std::string infoName = candidate + std::string(kInfoSuffix);
        // O_EXCL makes creating the .trashinfo the claim on the name: of two processes trying the
        // same one, a single one succeeds and the other moves on to the next number.
        UniqueFd infoFd(::openat(can->info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
        if (!infoFd.ok()) {
            if (errno == EEXIST) continue;
            return errno == EROFS || errno == EACCES || errno == EPERM ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno);
        }
        const bool written = WriteAll(infoFd.get(), info);
        infoFd.reset();
        if (!written) {
            ::unlinkat(can->info.get(), infoName.c_str(), 0);
            return ERROR_NOT_SUPPORTED;
        }
        if (::renameat2(folderFd, name, can->files.get(), candidate.c_str(), RENAME_NOREPLACE) != 0) {
            // Saved first, because the unlinkat that follows may overwrite errno.
            const int err = errno;
            ::unlinkat(can->info.get(), infoName.c_str(), 0);
            if (err == EEXIST) continue;   // a file there without its .trashinfo
            // Possible even with equal device numbers, as the kernel refuses renames between two
            // mounts of one file system.
            if (err == EXDEV) return ERROR_NOT_SUPPORTED;
            return ErrorFromErrno(err);
        }
        // What moved must be the file that was checked: had another taken the name meanwhile, it
        // goes back.
        EntryStat moved;
        if (StatAt(can->files.get(), candidate.c_str(), moved) != ERROR_SUCCESS || moved.device != device ||
            moved.inode != inode) {
            ::renameat2(can->files.get(), candidate.c_str(), folderFd, name, RENAME_NOREPLACE);
            ::unlinkat(can->info.get(), infoName.c_str(), 0);
            return ERROR_NOT_SAME_OBJECT;
        }
        // The stamps come from the look after the move, since CheckTrashed will compare them with
        // the file as it lies in the trash. The original path is kept whole here, even where the
        // .trashinfo has a relative one.
        out.trash = can->folder;
        out.name = candidate;
        out.original = originalPath;
        out.device = moved.device;
        out.inode = moved.inode;
        out.birth = moved.birth;
        out.size = moved.size;
        out.allocated = moved.allocated;
        out.mtimeNs = moved.mtimeNs;
        out.ctimeNs = moved.ctimeNs;
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_SUPPORTED;
}

// Checks the stored file first, then walks to the original folder and renames the file into it.
// Missing parent folders are not recreated; they give ERROR_PATH_NOT_FOUND.
DWORD RestoreTrashed(const TrashedFile& file) {
    UniqueFd files;
    UniqueFd info;
    if (!OpenTrash(file.trash, files, info)) return ERROR_FILE_NOT_FOUND;
    const DWORD rc = CheckTrashed(files.get(), file);
    if (rc != ERROR_SUCCESS) return rc;

    // The folder it came from, reached from the root without following a link.
    if (file.original.size() < 2 || file.original[0] != '/') return ERROR_PATH_NOT_FOUND;
    FolderHandle folder;
    if (FolderHandle::OpenStart("/", 0, false, folder) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
    std::vector<std::string> names;
    for (std::size_t from = 1; from <= file.original.size();) {
        std::size_t slash = file.original.find('/', from);
        if (slash == std::string::npos) slash = file.original.size();
        // Empty parts are skipped, so /a//b gives a and b.
        if (slash > from) names.push_back(file.original.substr(from, slash - from));
        from = slash + 1;
    }
    if (names.empty()) return ERROR_PATH_NOT_FOUND;
    // Stops before the last name, which is the file itself and serves only as the rename's target.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // Either would make the walk differ from the names in the record, so such a path is
        // refused.
        if (names[i] == "." || names[i] == "..") return ERROR_PATH_NOT_FOUND;
        FolderHandle next;
        if (folder.OpenChild(names[i], 0, false, next) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
        folder = std::move(next);
    }
    // Another file system may be mounted at that place by now, and a rename cannot cross to it.
    if (folder.device() != file.device) return ERROR_NOT_SAME_DEVICE;
    // RENAME_NOREPLACE keeps a newer file that has taken the old name; the trashed one then stays
    // where it is, with its .trashinfo.
    if (::renameat2(files.get(), file.name.c_str(), folder.fd(), names.back().c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
        if (errno == EXDEV) return ERROR_NOT_SAME_DEVICE;
        return ErrorFromErrno(errno);
    }
    ::unlinkat(info.get(), (file.name + std::string(kInfoSuffix)).c_str(), 0);
    // The .trashinfo is removed only after the file has left, so a failed rename keeps the entry
    // complete. A failure to remove it does not change the result, as the file is already back.
    return ERROR_SUCCESS;
}

DWORD PurgeTrashed(const TrashedFile& file) {
    UniqueFd files;
    UniqueFd info;
    if (!OpenTrash(file.trash, files, info)) return ERROR_FILE_NOT_FOUND;
    // A changed or replaced file is left alone, because the deletion below cannot be undone.
    const DWORD rc = CheckTrashed(files.get(), file);
    if (rc != ERROR_SUCCESS) return rc;
    if (::unlinkat(files.get(), file.name.c_str(), 0) != 0) return ErrorFromErrno(errno);
    ::unlinkat(info.get(), (file.name + std::string(kInfoSuffix)).c_str(), 0);
    // As in RestoreTrashed, success means the file itself is gone from files/; the removal of its
    // .trashinfo is not checked.
    return ERROR_SUCCESS;
}

}  // namespace kelvane::platform
