#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/drives.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "platform/recent_files.h"

namespace kelvane::platform {

namespace {

enum class HiveId { Machine, User };

constexpr std::string_view kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::string_view kRecentValue = "Recent";

// Rights that change the key or its values (KEY_ALL_ACCESS carries DELETE, WRITE_DAC, WRITE_OWNER).
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000u |
                                0x00040000u | 0x00080000u;

struct KeyRef {
    HiveId hive = HiveId::Machine;
    std::string path;   // below the root, names joined by '\'; "" is the root itself
    REGSAM granted = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<HKEY, KeyRef> handles;
    HKEY next = 0x100;
    std::function<void()> beforeRename;
    std::set<std::string> warned;
};

Registry& State() {
    static Registry* r = new Registry;   // never destroyed: handles may be closed during exit
    return *r;
}

const char* HiveName(HiveId id) { return id == HiveId::Machine ? "system.reg" : "user.reg"; }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

DWORD WriteError(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_CANTWRITE;
    }
}

// ---- key paths ----

std::string NormalizeKeyPath(std::string_view sub) {
    std::string out;
    std::size_t start = 0;
    while (start <= sub.size()) {
        std::size_t sep = sub.find('\\', start);
        if (sep == std::string_view::npos) sep = sub.size();
        if (sep > start) {
            if (!out.empty()) out += '\\';
            out.append(sub.substr(start, sep - start));
        }
        start = sep + 1;
    }
    return out;
}

std::string JoinKeyPath(const std::string& base, const std::string& sub) {
    if (base.empty()) return sub;
    if (sub.empty()) return base;
    return base + "\\" + sub;
}

// path is full or one of its parents (or the root).
bool IsSelfOrParent(std::string_view path, std::string_view full) {
    if (path.empty()) return true;
    const std::string p = FoldName(path), f = FoldName(full);
    return p == f || (f.size() > p.size() && f.compare(0, p.size(), p) == 0 && f[p.size()] == '\\');
}

// The user hive always has the shell-folder key that answers the Recent folder.
bool KeyExistsIn(HiveId id, const Hive& hive, std::string_view path) {
    return hive.KeyExists(path) || (id == HiveId::User && IsSelfOrParent(path, kShellFolders));
}

std::string UnixTime() { return std::to_string(static_cast<long long>(std::time(nullptr))); }

std::string FileTimeLine() {
    const unsigned long long ft =
        (static_cast<unsigned long long>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    char buf[32];
    std::snprintf(buf, sizeof buf, "#time=%llx", ft);
    return buf;
}

void TouchKey(HiveKey& key) {
    key.time = UnixTime();
    for (std::string& line : key.metaLines)
        if (line.rfind("#time=", 0) == 0) line = FileTimeLine();
}

// The path with each name spelled as the hive already spells it, so that a key made below an
// existing one does not list its parents in another case.
std::string SpelledAsStored(const Hive& hive, const std::string& path) {
    const auto split = [](const std::string& p) {
        std::vector<std::string> names;
        std::size_t start = 0;
        while (start <= p.size()) {
            std::size_t sep = p.find('\\', start);
            if (sep == std::string::npos) sep = p.size();
            names.push_back(p.substr(start, sep - start));
            start = sep + 1;
        }
        return names;
    };
    std::vector<std::string> names = split(path);
    for (const HiveKey& k : hive.keys) {
        const std::vector<std::string> stored = split(k.path);
        for (std::size_t i = 0; i < names.size() && i < stored.size() && NamesEqual(names[i], stored[i]); ++i)
            names[i] = stored[i];
    }
    std::string out;
    for (const std::string& n : names) out = JoinKeyPath(out, n);
    return out;
}

HiveKey& ListKey(Hive& hive, const std::string& path) {
    if (HiveKey* k = hive.FindKey(path)) return *k;
    HiveKey& k = hive.CreateKey(SpelledAsStored(hive, path), UnixTime());
    k.metaLines.push_back(FileTimeLine());
    return k;
}

// ---- the prefix folder and its files ----

struct Access {
    bool read = false;
    bool write = false;
    bool folderExists = false;
};

bool Allowed(const std::string& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether the missing folder could be made: its nearest existing ancestor is a writable folder.
bool CanMakeFolder(const std::string& folder) {
    std::string p = folder;
    while (true) {
        p = ParentOf(p);
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && Allowed(p, W_OK | X_OK);
        if (errno != ENOENT || p == "/") return false;
    }
}

// Rights as the effective user has them now. faccessat reports a read-only mount as no write
// permission, for root too.
Access CheckAccess(const std::string& folder, HiveId id) {
    Access a;
    const std::string file = folder + "/" + HiveName(id);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        a.folderExists = true;
        a.read = Allowed(file, R_OK);
        a.write = Allowed(file, W_OK) && Allowed(folder, W_OK | X_OK);
        return a;
    }
    if (errno != ENOENT && errno != ENOTDIR) return a;
    // No hive file: an empty hive.
    if (::stat(folder.c_str(), &st) == 0) {
        a.folderExists = true;
        a.read = true;
        a.write = S_ISDIR(st.st_mode) && Allowed(folder, W_OK | X_OK);
        return a;
    }
    a.read = true;
    a.write = errno == ENOENT && CanMakeFolder(folder);
    return a;
}

DWORD MakeFolders(const std::string& folder) {
    std::vector<std::string> missing;
    std::string p = folder;
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) return WriteError(errno);
        missing.push_back(p);
        p = ParentOf(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return WriteError(errno);
    return ERROR_SUCCESS;
}

void WarnUnparseable(const std::string& file, const std::string& why) {
    Registry& r = State();
    {
        std::lock_guard lock(r.mutex);
        if (!r.warned.insert(file).second) return;
    }
    std::fprintf(stderr, "kelvane: the registry file %s cannot be read (%s); its keys stay closed and it is not written\n",
                 file.c_str(), why.c_str());
}

// Reads and parses the hive <dir>/<name>. A missing file is an empty hive (*exists false).
DWORD LoadHiveAt(int dirFd, const std::string& folder, HiveId id, Hive& out, struct stat* fileStat, bool* exists) {
    const std::string file = folder + "/" + HiveName(id);
    if (exists) *exists = false;
    // O_NONBLOCK: a FIFO in the hive's place must not hang the program.
    const Fd fd(::openat(dirFd, HiveName(id), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = Hive{};
            return ERROR_SUCCESS;
        }
        return ERROR_ACCESS_DENIED;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
    if (!S_ISREG(st.st_mode)) {
        WarnUnparseable(file, "not a regular file");
        return ERROR_BADDB;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxHiveSize) {
        WarnUnparseable(file, "file too large");
        return ERROR_BADDB;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            WarnUnparseable(file, std::strerror(errno));
            return ERROR_BADDB;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxHiveSize) break;   // grew while read: ParseHive refuses it
    }
    std::string error;
    std::optional<Hive> hive = ParseHive(text, &error);
    if (!hive) {
        WarnUnparseable(file, error);
        return ERROR_BADDB;
    }
    out = std::move(*hive);
    if (fileStat) *fileStat = st;
    if (exists) *exists = true;
    return ERROR_SUCCESS;
}

bool ValidPrefix(const std::string& folder) { return !folder.empty() && folder[0] == '/'; }

DWORD ReadHive(HiveId id, Hive& out) {
    const std::string folder = PrefixFolder();
    if (!ValidPrefix(folder)) return ERROR_PATH_NOT_FOUND;
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = Hive{};
            return ERROR_SUCCESS;
        }
        return ERROR_ACCESS_DENIED;
    }
    return LoadHiveAt(dir.get(), folder, id, out, nullptr, nullptr);
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// One write: lock, re-read, apply, write "<hive>.new", sync, rename into place, sync the folder.
// apply sets changed when it altered the hive; nothing is written otherwise.
template <typename Apply>
DWORD ModifyHive(HiveId id, Apply&& apply) {
    const std::string folder = PrefixFolder();
    if (!ValidPrefix(folder)) return ERROR_PATH_NOT_FOUND;
    const Access access = CheckAccess(folder, id);
    if (!access.write) return ERROR_ACCESS_DENIED;
    if (!access.folderExists) {
        if (DWORD rc = MakeFolders(folder)) return rc;
    }
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return WriteError(errno);

    // The lock lives in a file of its own: the hive's inode changes with every rename.
    const std::string name = HiveName(id);
    const std::string lockName = name + ".lock";
    Fd lock(::openat(dir.get(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!lock.ok() && errno == EACCES) lock.reset(::openat(dir.get(), lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.ok()) return WriteError(errno);
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return WriteError(errno);

    Hive hive;
    struct stat old {};
    bool exists = false;
    if (DWORD rc = LoadHiveAt(dir.get(), folder, id, hive, &old, &exists)) return rc;
    bool changed = false;
    if (DWORD rc = apply(hive, changed)) return rc;
    if (!changed) return ERROR_SUCCESS;

    const std::string text = SerializeHive(hive);
    // Never write a hive that this program could not read back.
    if (text.size() > kMaxHiveSize) return ERROR_CANTWRITE;
    if (std::optional<Hive> check = ParseHive(text, nullptr); !check || !(*check == hive)) return ERROR_CANTWRITE;

    const std::string newName = name + ".new";
    if (::unlinkat(dir.get(), newName.c_str(), 0) != 0 && errno != ENOENT) return WriteError(errno);
    Fd out(::openat(dir.get(), newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return WriteError(errno);
    const mode_t mode = exists ? (old.st_mode & 0777) : 0644;
    bool ok = ::fchmod(out.get(), mode) == 0;
    if (ok && exists && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0)) {
        // An administrator's write keeps the hive its owner's; failing that, its mode still applies.
        [[maybe_unused]] const int chownRc = ::fchown(out.get(), old.st_uid, old.st_gid);
    }
    ok = ok && WriteAll(out.get(), text) && ::fsync(out.get()) == 0;
    const int writeErr = errno;
    out.reset();
    if (!ok) {
        ::unlinkat(dir.get(), newName.c_str(), 0);
        return WriteError(writeErr);
    }

    std::function<void()> hook;
    {
        std::lock_guard guard(State().mutex);
        hook = State().beforeRename;
    }
    if (hook) hook();

    if (::renameat(dir.get(), newName.c_str(), dir.get(), name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir.get(), newName.c_str(), 0);
        return WriteError(err);
    }
    ::fsync(dir.get());
    return ERROR_SUCCESS;
}

// ---- handles ----

bool Resolve(HKEY key, KeyRef& out) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        out = KeyRef{key == HKEY_LOCAL_MACHINE ? HiveId::Machine : HiveId::User, "", KEY_ALL_ACCESS};
        return true;
    }
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    const auto it = r.handles.find(key);
    if (it == r.handles.end()) return false;
    out = it->second;
    return true;
}

HKEY Register(KeyRef ref) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    while (r.handles.count(r.next) != 0 || r.next == 0 || r.next == HKEY_LOCAL_MACHINE || r.next == HKEY_CURRENT_USER)
        r.next += 4;
    const HKEY h = r.next;
    r.next += 4;
    r.handles.emplace(h, std::move(ref));
    return h;
}

LONG OpenOrCreate(HKEY root, std::string_view subKey, REGSAM rights, HKEY* result, bool create, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    KeyRef base;
    if (!Resolve(root, base)) return ERROR_INVALID_HANDLE;
    const std::string path = JoinKeyPath(base.path, NormalizeKeyPath(subKey));
    const HiveId id = base.hive;

    const std::string folder = PrefixFolder();
    if (!ValidPrefix(folder)) return ERROR_PATH_NOT_FOUND;
    const Access access = CheckAccess(folder, id);
    if (!access.read) return ERROR_ACCESS_DENIED;
    Hive hive;
    if (DWORD rc = ReadHive(id, hive)) return static_cast<LONG>(rc);

    DWORD made = REG_OPENED_EXISTING_KEY;
    if (!KeyExistsIn(id, hive, path)) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!(base.granted & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        const DWORD rc = ModifyHive(id, [&](Hive& h, bool& changed) -> DWORD {
            if (!KeyExistsIn(id, h, path)) {
                ListKey(h, path);
                changed = true;
            }
            return ERROR_SUCCESS;
        });
        if (rc) return static_cast<LONG>(rc);
        made = REG_CREATED_NEW_KEY;
    } else if ((rights & kWriteRights) && !access.write) {
        return ERROR_ACCESS_DENIED;
    }
    *result = Register(KeyRef{id, path, rights});
    if (disposition) *disposition = made;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY root, std::string_view subKey, DWORD /*options*/, REGSAM rights, HKEY* result) {
    return OpenOrCreate(root, subKey, rights, result, false, nullptr);
}

LONG RegCreateKeyExA(HKEY root, std::string_view subKey, DWORD /*reserved*/, const char* /*keyClass*/,
                     DWORD /*options*/, REGSAM rights, const void* /*securityAttributes*/, HKEY* result,
                     DWORD* disposition) {
    return OpenOrCreate(root, subKey, rights, result, true, disposition);
}

LONG RegQueryValueExA(HKEY key, std::string_view valueName, DWORD* /*reserved*/, DWORD* type,
                      std::uint8_t* data, DWORD* size) {
    KeyRef ref;
    if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.granted & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Hive hive;
    if (DWORD rc = ReadHive(ref.hive, hive)) return static_cast<LONG>(rc);

    DWORD valueType = REG_NONE;
    std::string bytes;
    const HiveKey* k = hive.FindKey(ref.path);
    const HiveValue* v = k ? k->FindValue(valueName) : nullptr;
    if (v) {
        valueType = v->type;
        bytes = v->data;
    } else if (ref.hive == HiveId::User && NamesEqual(ref.path, kShellFolders) && NamesEqual(valueName, kRecentValue)) {
        valueType = REG_SZ;
        bytes = RecentDocumentsFolder();
        bytes += '\0';
    } else {
        return ERROR_FILE_NOT_FOUND;
    }
    if (bytes.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (type) *type = valueType;
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, std::string_view valueName, DWORD /*reserved*/, DWORD type,
                    const std::uint8_t* data, DWORD size) {
    KeyRef ref;
    if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.granted & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // The root of a hive holds keys only.
    if (ref.path.empty()) return ERROR_ACCESS_DENIED;
    if (!data && size > 0) return ERROR_INVALID_PARAMETER;
    std::string bytes = size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    const DWORD rc = ModifyHive(ref.hive, [&](Hive& h, bool& changed) -> DWORD {
        // A key that exists only as a parent, or only as the user hive's shell-folder key, gets its own line.
        if (!KeyExistsIn(ref.hive, h, ref.path)) return ERROR_FILE_NOT_FOUND;
        HiveKey& k = ListKey(h, ref.path);
        k.SetValue(valueName, type, std::move(bytes));
        TouchKey(k);
        changed = true;
        return ERROR_SUCCESS;
    });
    return static_cast<LONG>(rc);
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    return r.handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::string RecentDocumentsFolder() {
    const std::string data = DataHomeFolder();
    if (data.empty()) return {};
    std::string folder = data + "/RecentDocuments";
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    }
    return ToWindowsPath(folder);
}

namespace testing {
void SetBeforeRenameHook(std::function<void()> hook) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    r.beforeRename = std::move(hook);
}
}  // namespace testing

}  // namespace kelvane::platform
