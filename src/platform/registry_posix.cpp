#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "hive/outline.h"
#include "hive/reading.h"
#include "platform/paths.h"
#include "platform/plumbing.h"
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

// A hive as read: its text, and its outline (which views that text). A damaged hive (its outline
// lists damage) is read but never written.
struct LoadedHive {
    std::string text;
    HiveOutline outline;
    const std::vector<HiveDamage>& Damage() const { return outline.Damage(); }
};

// The last hive read from one file. A call that finds the same bytes there again uses its reading
// instead of reading them once more; every call still compares the file.
struct HiveCache {
    std::string file;
    std::shared_ptr<const LoadedHive> loaded;
};

struct Registry {
    std::mutex mutex;   // guards everything below but the caches
    std::map<HKEY, KeyRef> handles;
    HKEY next = 0x100;
    std::function<void()> beforeRename;
    std::set<std::string> reported;        // problems already reported, by file, line and fault
    std::vector<HiveProblem> problems;     // reported and not yet taken
    std::mutex cacheMutex;                 // guards the caches and the look-ups in them
    HiveCache caches[2];
};

Registry& State() {
    static Registry* r = new Registry;   // never destroyed: handles may be closed during exit
    return *r;
}

const char* HiveName(HiveId id) { return id == HiveId::Machine ? "system.reg" : "user.reg"; }

// ---- problems ----

// Records a problem once per file, line and reason: one line on standard error, and the facts for
// TakeHiveProblems.
void Report(HiveId id, const std::string& file, HiveProblem p) {
    Registry& r = State();
    p.file = file;
    p.userHive = id == HiveId::User;
    {
        std::lock_guard lock(r.mutex);
        if (!r.reported.insert(file + '\n' + p.reason).second) return;
        r.problems.push_back(p);
    }
    if (p.partlyRead)
        std::fprintf(stderr, "kelvane: the registry file %s is damaged (%s; %zu bad line%s); the rest is read, and it is not written\n",
                     file.c_str(), p.reason.c_str(), p.badLines, p.badLines == 1 ? "" : "s");
    else
        std::fprintf(stderr, "kelvane: the registry file %s cannot be read (%s); its keys stay closed and it is not written\n",
                     file.c_str(), p.reason.c_str());
}

void ReportUnreadable(HiveId id, const std::string& file, HiveProblem::Cause cause, const char* reason,
                      HiveFault fault = HiveFault::NotAHive) {
    HiveProblem p;
    p.cause = cause;
    p.fault = fault;
    p.reason = reason;
    Report(id, file, std::move(p));
}

void ReportDamage(HiveId id, const std::string& file, const std::vector<HiveDamage>& damage, bool partlyRead) {
    const HiveDamage& first = damage.front();
    HiveProblem p;
    // A wrong first line makes the whole file something else: no line is to blame.
    p.line = first.fault == HiveFault::NotAHive ? 0 : first.line;
    p.partlyRead = partlyRead;
    p.badLines = damage.size();
    p.fault = first.fault;
    p.reason = p.line ? "line " + std::to_string(p.line) + ": " + HiveFaultText(first.fault) : HiveFaultText(first.fault);
    Report(id, file, std::move(p));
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
bool KeyExistsIn(HiveId id, const HiveOutline& hive, std::string_view path) {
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

// A key not listed yet, spelled as the hive spells its parents.
HiveKey NewKey(const HiveOutline& hive, const std::string& path) {
    HiveKey k(hive.SpelledAsStored(path), UnixTime());
    k.metaLines.push_back(FileTimeLine());
    return k;
}

// ---- the prefix folder and its files ----

bool ValidPrefix(const std::string& folder) { return !folder.empty() && folder[0] == '/'; }

std::string HivePath(const std::string& folder, HiveId id) { return folder + "/" + HiveName(id); }

bool Allowed(const std::string& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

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

struct Access {
    bool read = false;
    bool write = false;
    bool folderExists = false;
};

// Rights as the effective user has them now. faccessat reports a read-only mount as no write
// permission, for root too. A hive that is a link is written in its target's folder.
Access CheckAccess(const std::string& folder, HiveId id) {
    Access a;
    const std::string file = HivePath(folder, id);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        a.folderExists = true;
        a.read = Allowed(file, R_OK);
        std::string targetFolder, targetName;
        a.write = Allowed(file, W_OK) && FollowFileLinks(folder, HiveName(id), targetFolder, targetName) == ERROR_SUCCESS &&
                  Allowed(targetFolder, W_OK | X_OK);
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
        if (errno != ENOENT) return ErrorFromErrno(errno, ERROR_CANTWRITE);
        missing.push_back(p);
        p = ParentOf(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

// Reads text (moved in) into a new LoadedHive; see outline.IsHive() for whether it is a hive.
std::shared_ptr<const LoadedHive> Outline(std::string text) {
    auto loaded = std::make_shared<LoadedHive>();
    loaded->text = std::move(text);
    loaded->outline = ReadHiveOutline(loaded->text);   // views the text where it now stays
    return loaded;
}

const std::shared_ptr<const LoadedHive>& EmptyHive() {
    static const auto* empty = new std::shared_ptr<const LoadedHive>(Outline(""));
    return *empty;
}

// Reads the whole file (sizeHint bytes expected; it may have changed since). Stops beyond the
// hive size limit, which ReadHiveText then refuses. False on a read error.
bool ReadWhole(int fd, std::size_t sizeHint, std::string& text) {
    text.resize(std::min(sizeHint, kMaxHiveSize) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == text.size()) text.resize(got + 65536);
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got > kMaxHiveSize) break;
    }
    text.resize(got);
    return true;
}

// Whether the file holds exactly `expected`, compared a piece at a time without keeping a copy.
bool HoldsExactly(int fd, std::string_view expected) {
    char buf[65536];
    std::size_t at = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return at == expected.size();
        const std::size_t got = static_cast<std::size_t>(n);
        if (got > expected.size() - at || std::memcmp(buf, expected.data() + at, got) != 0) return false;
        at += got;
    }
}

// Reads and parses the hive `name` in dirFd (following a link), reported as `file`. A missing
// file is an empty hive (*exists false). A file that is no hive at all is ERROR_BADDB; a damaged
// one is read, with its damage. Call with the cache mutex held.
DWORD LoadHiveAt(int dirFd, const char* name, const std::string& file, HiveId id,
                 std::shared_ptr<const LoadedHive>& out, struct stat* fileStat, bool* exists) {
    if (exists) *exists = false;
    // O_NONBLOCK: a FIFO in the hive's place must not hang the program.
    const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = EmptyHive();
            return ERROR_SUCCESS;
        }
        return ERROR_ACCESS_DENIED;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
    if (S_ISDIR(st.st_mode)) {
        ReportUnreadable(id, file, HiveProblem::Cause::Folder, "a folder");
        return ERROR_BADDB;
    }
    if (!S_ISREG(st.st_mode)) {
        ReportUnreadable(id, file, HiveProblem::Cause::NotRegularFile, "not a regular file");
        return ERROR_BADDB;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxHiveSize) {
        ReportUnreadable(id, file, HiveProblem::Cause::Text, HiveFaultText(HiveFault::TooLarge), HiveFault::TooLarge);
        return ERROR_BADDB;
    }
    HiveCache& cache = State().caches[id == HiveId::Machine ? 0 : 1];
    if (cache.loaded && cache.file == file && static_cast<std::size_t>(st.st_size) == cache.loaded->text.size() &&
        HoldsExactly(fd.get(), cache.loaded->text)) {
        out = cache.loaded;
    } else {
        std::string text;
        if (!ReadWhole(fd.get(), static_cast<std::size_t>(st.st_size), text)) {
            ReportUnreadable(id, file, HiveProblem::Cause::ReadError, "read error");
            return ERROR_BADDB;
        }
        std::shared_ptr<const LoadedHive> loaded = Outline(std::move(text));
        if (!loaded->outline.IsHive()) {
            ReportDamage(id, file, loaded->Damage(), false);
            return ERROR_BADDB;
        }
        cache = HiveCache{file, loaded};
        out = std::move(loaded);
    }
    if (!out->Damage().empty()) ReportDamage(id, file, out->Damage(), true);
    if (fileStat) *fileStat = st;
    if (exists) *exists = true;
    return ERROR_SUCCESS;
}

// Runs use(const LoadedHive&) on the hive as it is now, with the cache mutex held.
template <typename Use>
DWORD WithHive(HiveId id, Use&& use) {
    const std::string folder = PrefixFolder();
    if (!ValidPrefix(folder)) return ERROR_PATH_NOT_FOUND;
    std::lock_guard lock(State().cacheMutex);
    std::shared_ptr<const LoadedHive> loaded;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        if (errno != ENOENT && errno != ENOTDIR) return ERROR_ACCESS_DENIED;
        loaded = EmptyHive();
    } else if (DWORD rc = LoadHiveAt(dir.get(), HiveName(id), HivePath(folder, id), id, loaded, nullptr, nullptr)) {
        return rc;
    }
    return use(*loaded);
}

// One write of the key at path: lock, re-read, apply, write "<hive>.new", sync, rename into
// place, sync the folder. apply(key, exists, result) gets the key as stored (a new one when it is
// not listed) and whether it exists (listed, or as a parent); it returns true when it changed the
// key, and nothing is written otherwise. Only the key's own lines change: every other line of the
// file stays as it was. A hive that is a link is replaced in its target's folder, where the lock
// file lives too.
template <typename Apply>
DWORD ModifyKey(HiveId id, const std::string& path, Apply&& apply) {
    const std::string folder = PrefixFolder();
    if (!ValidPrefix(folder)) return ERROR_PATH_NOT_FOUND;
    const Access access = CheckAccess(folder, id);
    if (!access.write) return ERROR_ACCESS_DENIED;
    if (!access.folderExists) {
        if (DWORD rc = MakeFolders(folder)) return rc;
    }
    std::string targetFolder, targetName;
    if (DWORD rc = FollowFileLinks(folder, HiveName(id), targetFolder, targetName)) return rc;
    const UniqueFd dir(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return ErrorFromErrno(errno, ERROR_CANTWRITE);

    // The lock lives in a file of its own: the hive's inode changes with every rename.
    FileLock lock;
    if (DWORD rc = lock.Acquire(dir.get(), (targetName + ".lock").c_str(), 0644)) return rc;

    const std::string file = HivePath(folder, id);
    std::shared_ptr<const LoadedHive> loaded;
    struct stat old {};
    bool exists = false, listed = false, keyExists = false;
    HiveKey key;
    {
        // The outline's look-ups (its parent index is made when first needed) run under the mutex.
        std::lock_guard guard(State().cacheMutex);
        if (DWORD rc = LoadHiveAt(dir.get(), targetName.c_str(), file, id, loaded, &old, &exists)) return rc;
        if (!loaded->Damage().empty()) return ERROR_BADDB;
        std::optional<HiveKey> stored = loaded->outline.ReadKey(path);
        listed = stored.has_value();
        key = listed ? std::move(*stored) : NewKey(loaded->outline, path);
        keyExists = KeyExistsIn(id, loaded->outline, path);
    }
    const HiveOutline& hive = loaded->outline;
    DWORD result = ERROR_SUCCESS;
    if (!apply(key, keyExists, result) || result != ERROR_SUCCESS) return result;

    // Never write a hive that this program could not read back as intended.
    std::string text = TextWithKey(hive, key);
    if (text.empty() || text.size() > kMaxHiveSize) return ERROR_CANTWRITE;
    std::shared_ptr<const LoadedHive> next = Outline(std::move(text));
    const std::optional<HiveKey> back = next->outline.ReadKey(path);
    if (!next->outline.IsHive() || !next->Damage().empty() || !back || !(*back == key) ||
        next->outline.KeyCount() != hive.KeyCount() + (listed ? 0 : 1))
        return ERROR_CANTWRITE;

    ReplaceOptions options;
    options.mode = exists ? (old.st_mode & 0777) : 0644;
    // An administrator's write keeps the hive its owner's; failing that, its mode still applies.
    if (exists && (old.st_uid != 0 || old.st_gid != 0)) {
        options.ownerUid = static_cast<int>(old.st_uid);
        options.ownerGid = static_cast<int>(old.st_gid);
    }
    {
        std::lock_guard guard(State().mutex);
        options.beforeRename = State().beforeRename;
    }
    if (DWORD rc = ReplaceFileAt(dir.get(), targetName, next->text, options)) return rc;

    // What was written is what the next call reads: keep its reading.
    std::lock_guard guard(State().cacheMutex);
    State().caches[id == HiveId::Machine ? 0 : 1] = HiveCache{file, std::move(next)};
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
    bool exists = false, damaged = false;
    if (DWORD rc = WithHive(id, [&](const LoadedHive& h) {
            exists = KeyExistsIn(id, h.outline, path);
            damaged = !h.Damage().empty();
            return DWORD(ERROR_SUCCESS);
        }))
        return static_cast<LONG>(rc);

    DWORD made = REG_OPENED_EXISTING_KEY;
    if (!exists) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!(base.granted & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // Made meanwhile by another writer: nothing to write.
        const DWORD rc = ModifyKey(id, path, [](HiveKey&, bool existsNow, DWORD&) { return !existsNow; });
        if (rc) return static_cast<LONG>(rc);
        made = REG_CREATED_NEW_KEY;
    } else if ((rights & kWriteRights) && id == HiveId::Machine) {
        // The user's own hive grants every right at open; a write that cannot be stored fails then.
        if (damaged) return ERROR_BADDB;
        if (!access.write) return ERROR_ACCESS_DENIED;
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

    DWORD valueType = REG_NONE;
    std::string bytes;
    bool found = false;
    if (DWORD rc = WithHive(ref.hive, [&](const LoadedHive& h) {
            const std::optional<HiveKey> k = h.outline.ReadKey(ref.path);
            if (const HiveValue* v = k ? k->FindValue(valueName) : nullptr) {
                valueType = v->type;
                bytes = v->data;
                found = true;
            }
            return DWORD(ERROR_SUCCESS);
        }))
        return static_cast<LONG>(rc);
    if (!found) {
        if (ref.hive != HiveId::User || !NamesEqual(ref.path, kShellFolders) || !NamesEqual(valueName, kRecentValue))
            return ERROR_FILE_NOT_FOUND;
        valueType = REG_SZ;
        bytes = RecentDocumentsFolder();
        bytes += '\0';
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
    const std::string_view bytes = size > 0 ? std::string_view(reinterpret_cast<const char*>(data), size) : std::string_view();

    // A value that already has this type and data needs no write: the file stays as it is.
    bool same = false;
    if (DWORD rc = WithHive(ref.hive, [&](const LoadedHive& h) {
            if (!h.Damage().empty()) return DWORD(ERROR_BADDB);
            const std::optional<HiveKey> k = h.outline.ReadKey(ref.path);
            const HiveValue* v = k ? k->FindValue(valueName) : nullptr;
            same = v && v->type == type && v->data == bytes;
            return DWORD(ERROR_SUCCESS);
        }))
        return static_cast<LONG>(rc);
    if (same) return ERROR_SUCCESS;

    const DWORD rc = ModifyKey(ref.hive, ref.path, [&](HiveKey& k, bool exists, DWORD& result) {
        // A key that exists only as a parent, or only as the user hive's shell-folder key, gets its own lines.
        if (!exists) {
            result = ERROR_FILE_NOT_FOUND;
            return false;
        }
        if (!k.SetValue(valueName, type, std::string(bytes))) return false;
        TouchKey(k);
        return true;
    });
    return static_cast<LONG>(rc);
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    if (r.handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

std::vector<HiveProblem> TakeHiveProblems() {
    for (HiveId id : {HiveId::Machine, HiveId::User})
        WithHive(id, [](const LoadedHive&) { return DWORD(ERROR_SUCCESS); });
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.problems, {});
}

std::string RecentDocumentsFolder() {
    // The data home canonical, RecentDocuments as named: a link there is not followed.
    std::string data = DataHomeFolder();
    if (data.empty()) return {};
    if (char* real = ::realpath(data.c_str(), nullptr)) {
        data = real;
        std::free(real);
    }
    if (data == "/") data.clear();
    return ToWindowsPath(data + "/RecentDocuments");
}

namespace testing {
void SetBeforeRenameHook(std::function<void()> hook) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    r.beforeRename = std::move(hook);
}
}  // namespace testing

}  // namespace kelvane::platform
