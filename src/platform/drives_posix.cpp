/*
 * Turns either the KELVANE_DRIVES text or the kernel's mount table into lettered drives and hands
 * them out as shared, constant snapshots. ReadDriveList gathers the input and picks the parser.
 * ParseDriveList works on its text alone, and ParseMountInfo asks the system only through the two
 * callbacks it is given. The resulting list sits in one process-wide cache behind a mutex, while a
 * generation counter tells each thread when the pointer it keeps is out of date. Look-ups such as
 * DriveOfCurrentFolder hold a snapshot while they use pointers into it.
 */
#include "platform/drives.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/hex.h"
#include "platform/disks.h"
#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

// The result is a view into the caller's text, so it lives no longer than that text; a string of
// blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Only A to Z change, whatever the locale, and bytes of multi-byte characters pass through
// untouched.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Labels and network paths are shown upper-cased; text that is not valid UTF-8 only has its ASCII
// letters changed, so its bytes survive.
std::string upperText(const std::string& s) {
    // fromUtf8 puts U+FFFD in place of bytes it cannot decode, so text that does not come back
    // byte for byte was not valid UTF-8: a lone 0xFF returns as the three bytes EF BF BD and takes
    // the ASCII path below.
    const QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    const QByteArray back = text.toUtf8();
    if (back.size() == static_cast<qsizetype>(s.size()) && std::equal(s.begin(), s.end(), back.begin())) {
        // The upper-cased text can differ in length from the input ("ß" becomes "SS"), so its own
        // size is used for the result.
        const QByteArray up = text.toUpper().toUtf8();
        return std::string(up.constData(), static_cast<std::size_t>(up.size()));
    }
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A folder as a drive root: no trailing '/', repeated slashes collapsed.
std::string normalRoot(std::string_view folder) {
    std::string out;
    // A slash is dropped when the last character kept is one too, so "//mnt//usb/" gives
    // "/mnt/usb/" here. At most one trailing slash is then left for the next step, whose size test
    // spares "/" itself.
    for (char c : folder)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string decodeOctal(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // All three digits must lie within the text; a backslash without a full escape behind it
        // is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // The first digit stops at 3 because \377 is 255, the largest value a byte holds.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // For "\040" this gives 0 | (4 << 3) | 0 = 32, a blank.
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                // Together with the loop's own step this passes the four characters of the escape.
                // A backslash that was itself decoded is not looked at again, so nothing is
                // decoded twice.
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// udev names by-label links with \xNN for unsafe bytes (a blank is \x20).
std::string decodeHexEscapes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            // A negative value marks a character that is no hex digit; the sequence is then kept
            // literally. "\x20" gives (2 << 4) | 0 = 32.
            const int hi = HexValue(s[i + 2]), lo = HexValue(s[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>((hi << 4) | lo);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Empty parts are kept: "a;;b" gives three parts and an empty text gives one empty part, so the
// result always has at least one element. The parts are views into s, which must outlive them.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// The character after the prefix must be '/', so "/home2" is not under "/home". For the folder "/"
// this test fails on "/home", whose second character is 'h', so callers that may pass "/" check
// for it separately.
bool isUnder(const std::string& path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The whole name must match. tmpfs is not in the list, since such a mount can still become a
// RamDisk drive.
bool isPseudoFs(const std::string& fs) {
    static const char* const pseudo[] = {"proc",   "sysfs",     "devtmpfs", "devpts",   "cgroup",     "cgroup2",
                                         "securityfs", "debugfs", "tracefs", "bpf",     "mqueue",     "hugetlbfs",
                                         "autofs", "fusectl",   "configfs", "pstore",   "efivarfs",   "nsfs",
                                         "binfmt_misc"};
    return std::any_of(std::begin(pseudo), std::end(pseudo), [&](const char* p) { return fs == p; });
}

// FUSE file systems carry their subtype in the name, so only the full "fuse.sshfs" counts here; a
// different FUSE type goes on to the later type tests.
bool isNetworkFs(const std::string& fs) {
    static const char* const network[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "ceph"};
    return std::any_of(std::begin(network), std::end(network), [&](const char* p) { return fs == p; });
}

// The strings are decoded copies, independent of the text they were parsed from. device and root
// together say which files a mount shows, and that pair is what the bind mount test compares.
struct MountLine {
    std::string device;      // major:minor
    std::string root;        // folder of the file system that is mounted
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

std::vector<MountLine> parseLines(std::string_view text) {
    std::vector<MountLine> lines;
    for (std::string_view line : splitOn(text, '\n')) {
        line = trim(line);
        if (line.empty()) continue;
        std::vector<std::string_view> fields;
        // The line is split before its fields are decoded: a blank inside a path is still \040
        // here and cannot cut the field in two.
        for (std::string_view f : splitOn(line, ' '))
            if (!f.empty()) fields.push_back(f);
        // A varying number of optional fields stands before the lone "-", so type and source are
        // counted from the dash. In "40 28 8:17 / /data rw shared:5 - ext4 /dev/sdb1 rw" the dash
        // is field 7, the type field 8 and the source field 9.
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fixed fields must come before the dash and the type after it, which makes the
        // indexes 2 to 4 and dash + 1 valid below. A missing source is tolerated and left empty.
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 2)
            continue;
        MountLine m;
        m.device = std::string(fields[2]);
        m.root = decodeOctal(fields[3]);
        m.mountPoint = decodeOctal(fields[4]);
        m.fsType = decodeOctal(*(dash + 1));
        m.source = (fields.end() - dash >= 3) ? decodeOctal(*(dash + 2)) : std::string();
        if (m.mountPoint.empty() || m.mountPoint.front() != '/') continue;
        lines.push_back(std::move(m));
    }
    return lines;
}

void assignLetters(std::vector<Drive>& drives) {
    // "/" is C:; the rest follow from D: in mount point order, so letters stay put between runs.
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
        // When just one of the two is "/", that one sorts first; otherwise the paths compare byte
        // by byte.
        if ((a.root == "/") != (b.root == "/")) return a.root == "/";
        return a.root < b.root;
    });
    std::vector<Drive> lettered;
    char next = 'D';
    for (Drive& d : drives) {
        if (d.root == "/") {
            d.letter = 'C';
        } else {
            // D to Z serve 23 mounts, and those later in the order are dropped. "/" has sorted to
            // the front, so it is never among them.
            if (next > 'Z') break;
            d.letter = next++;
        }
        lettered.push_back(std::move(d));
    }
    drives = std::move(lettered);
}

std::string readFile(const char* path) {
    // The stream is read to its end instead of asking for a size first, because files under /proc
    // report a size of 0.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Labels of block devices by their device node, from udev's /dev/disk/by-label links.
std::map<std::string, std::string> readLabels() {
    std::map<std::string, std::string> labels;
    const std::string folder = "/dev/disk/by-label";
    DIR* dir = ::opendir(folder.c_str());
    // Without this folder the drives merely go unlabelled.
    if (!dir) return labels;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string node = RealPath(folder + "/" + name);
        // The key is the resolved node, so a link to "../../sdb1" is filed under "/dev/sdb1". If
        // several links lead to one node, emplace keeps the first that readdir returned.
        if (!node.empty()) labels.emplace(node, decodeHexEscapes(name));
    }
    ::closedir(dir);
    return labels;
}

std::uint64_t deviceOf(const std::string& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_dev);
}

// The list as last read. Readers copy the pointer under the mutex; a reload puts a new list in
// its place and counts up the generation, which tells the threads' own copies that they are old.
struct DriveCache {
    std::mutex mutex;
    std::shared_ptr<const DriveList> list;
    // Changed under the mutex but read without it, hence atomic. The first read of the list does
    // not count it up; only a reload does.
    std::atomic<std::uint64_t> generation{0};
};

DriveCache& cache() {
    // Built on the first call, which the language makes safe between threads, so it does not
    // depend on the order in which other static objects are set up.
    static DriveCache c;
    return c;
}

std::shared_ptr<const DriveList> ReadDriveList() {
    auto list = std::make_shared<DriveList>();
    const std::string mountinfo = readFile("/proc/self/mountinfo");
    // The mount points come from the kernel even when KELVANE_DRIVES supplies the drives, so
    // folder listings leave out the same folders either way.
    for (const MountLine& m : parseLines(mountinfo)) list->mountPoints.insert(m.mountPoint);

    const char* driveList = std::getenv("KELVANE_DRIVES");
    // A variable that is set but empty counts as not set.
    if (driveList && *driveList) {
        list->drives = ParseDriveList(driveList);
    } else {
        const auto labels = readLabels();
        list->drives = ParseMountInfo(
            mountinfo,
            [&labels](const std::string& source) {
                // A source such as "tmpfs" or a network path is no device node and has no label to
                // look up.
                if (source.rfind("/dev/", 0) != 0) return std::string();
                // The source may itself be a link, as under /dev/mapper; resolving it gives the
                // same form of key that readLabels stored.
                const auto it = labels.find(RealPath(source));
                return it == labels.end() ? std::string() : it->second;
            },
            IsRemovableDisk);
    }
    // Done here for both kinds of list, so that neither parser has to touch the file system for a
    // drive's root.
    for (Drive& d : list->drives) d.device = deviceOf(d.root);
    return list;
}

}  // namespace

// The pointer leads into this list's own vector, so it dies with the last holder of the list.
const Drive* DriveList::Find(char letter) const {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    for (const Drive& d : drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

std::shared_ptr<const DriveList> CurrentDrives() {
    DriveCache& c = cache();
    std::lock_guard lock(c.mutex);
    // The first read takes place under the lock, so other callers arriving meanwhile wait for that
    // list instead of reading one of their own.
    if (!c.list) c.list = ReadDriveList();
    return c.list;
}

const std::shared_ptr<const DriveList>& CurrentDrivesOfThisThread() {
    struct Held {
        std::uint64_t generation = 0;
        std::shared_ptr<const DriveList> list;
    };
    thread_local Held held;
    // The generation is read first: a list fetched after it is at least that new.
    const std::uint64_t generation = cache().generation.load(std::memory_order_acquire);
    // Both counters begin at 0, so the generation alone would not show that this thread has no
    // list yet.
    if (!held.list || held.generation != generation) {
        // If a reload from generation 4 to 5 slips in before this call, the thread holds the new
        // list marked 4 and simply asks again next time. Reading the counter afterwards could mark
        // an old list 5 and keep it until another reload.
        held.list = CurrentDrives();
        held.generation = generation;
    }
    return held.list;
}

void ReloadDrives() {
    DriveCache& c = cache();
    // Reading the mounts and their devices happens before the lock is taken, so threads asking for
    // the current list are not held up by it.
    std::shared_ptr<const DriveList> fresh = ReadDriveList();
    std::shared_ptr<const DriveList> old;
    {
        std::lock_guard lock(c.mutex);
        old = std::exchange(c.list, std::move(fresh));
        // Counted up after the swap and while the lock is still held: a thread that sees the new
        // number and calls CurrentDrives cannot be given the list from before the swap.
        c.generation.fetch_add(1, std::memory_order_release);
    }
    // The old list goes with the last holder, outside the lock.
}

std::optional<char> DriveOfCurrentFolder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
    const std::string cwd = buffer;
    const Drive* best = nullptr;
    std::size_t bestLength = 0;
    // Held until the function returns, because best points into this list.
    const auto drives = CurrentDrives();
    for (const Drive& d : drives->drives) {
        // getcwd gives the path with links resolved; a drive root given through a link still counts.
        for (const std::string& root : {d.root, RealPath(d.root)}) {
            if (root.empty()) continue;
            // For the folder "/home/work", the roots "/" and "/home" both match with lengths 1 and
            // 5, so the drive at "/home" wins. On equal lengths the earlier drive stays.
            if ((root == "/" || isUnder(cwd, root)) && (!best || root.size() > bestLength)) {
                best = &d;
                bestLength = root.size();
            }
        }
    }
    if (!best) return std::nullopt;
    return best->letter;
}

std::string DriveEntryText(const Drive& drive) {
    std::string text = std::string(1, drive.letter) + ":";
    switch (drive.type) {
    case DriveType::Removable:
        return text;
    case DriveType::Remote:
        if (!drive.source.empty()) return text + " " + upperText(drive.source);
        break;
    default:
        break;
    }
    // A Linux user knows an unlabelled drive by its mount point, shown as it is (names are
    // case-sensitive here).
    return text + " [" + (drive.label.empty() ? drive.root : upperText(drive.label)) + "]";
}

// Unlike ParseMountInfo this adds no drive for "/": the result holds just the entries that parsed
// and may be empty or lack C:.
std::vector<Drive> ParseDriveList(std::string_view driveList) {
    std::vector<Drive> drives;
    for (std::string_view entry : splitOn(driveList, ';')) {
        entry = trim(entry);
        // The shortest entry let through is a letter, '=' and one character of folder.
        if (entry.size() < 3 || entry[1] != '=') continue;
        char letter = entry[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') continue;
        // The letter is already in upper case here, so "d=/a;D=/b" keeps the first entry and skips
        // the second.
        if (std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return d.letter == letter; })) continue;

        // folder[:type[:label[:source]]]; a network source may hold ':' itself, so it takes the rest.
        std::vector<std::string_view> fields;
        std::string_view rest = entry.substr(2);
        // At most three cuts make at most four fields. "N=/mnt/n:network:NAS:host:/share" gives
        // "/mnt/n", "network", "NAS" and, uncut, "host:/share".
        for (int i = 0; i < 3; ++i) {
            const std::size_t colon = rest.find(':');
            if (colon == std::string_view::npos) break;
            fields.push_back(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
        // Added even when no colon was found, so fields[0] always exists.
        fields.push_back(rest);

        Drive d;
        d.letter = letter;
        if (fields[0].empty() || fields[0].front() != '/') continue;
        d.root = normalRoot(fields[0]);
        // A missing or blank type means fixed, while an unknown word skips the whole entry. Unlike
        // the type, label and source are taken without trimming.
        const std::string type = fields.size() > 1 ? lowerAscii(trim(fields[1])) : std::string();
        if (type.empty() || type == "fixed")
            d.type = DriveType::Fixed;
        else if (type == "removable")
            d.type = DriveType::Removable;
        else if (type == "cdrom")
            d.type = DriveType::CdRom;
        else if (type == "ram")
            d.type = DriveType::RamDisk;
        else if (type == "network" || type == "remote")
            d.type = DriveType::Remote;
        else
            continue;
        if (fields.size() > 2) d.label = std::string(fields[2]);
        if (fields.size() > 3) d.source = std::string(fields[3]);
        drives.push_back(std::move(d));
    }
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return drives;
}

// Works in stages whose order matters: hidden mounts go first, so that they cannot cost a visible
// mount its letter; then exclusions and bind mounts are sorted out, each remaining mount gets its
// type, and letters come last, when the full set is known.
std::vector<Drive> ParseMountInfo(std::string_view mountinfo,
                                  const std::function<std::string(const std::string&)>& labelOf,
                                  const std::function<bool(const std::string&)>& isRemovable) {
    std::vector<MountLine> lines = parseLines(mountinfo);

    // A later mount on the same folder hides the earlier one.
    std::vector<MountLine> visible;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool hidden = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                                        [&](const MountLine& later) { return later.mountPoint == lines[i].mountPoint; });
        if (!hidden) visible.push_back(lines[i]);
    }

    const auto kept = [](const MountLine& m) {
        // Asked before the exclusions, so the root folder stays whatever its file system type.
        if (m.mountPoint == "/") return true;
        if (isPseudoFs(m.fsType)) return false;
        for (std::string_view system : {"/proc", "/sys", "/dev", "/run"})
            if (isUnder(m.mountPoint, system)) return false;
        // Squashfs images mounted elsewhere still get a letter.
        if (m.fsType == "squashfs" && (isUnder(m.mountPoint, "/snap") || isUnder(m.mountPoint, "/var/lib/snapd")))
            return false;
        return true;
    };

    // A bind mount shows files that another drive shows already: a mount of a folder of a file
    // system of which another kept mount shows that folder or one above it gets no letter, so that
    // no file is listed twice. Of two mounts of the same folder the first keeps it, and "/" always
    // wins.
    const auto bindMount = [&](std::size_t i) {
        const MountLine& m = visible[i];
        if (m.mountPoint == "/") return false;
        for (std::size_t j = 0; j < visible.size(); ++j) {
            const MountLine& other = visible[j];
            // An excluded mount gets no letter and so cannot stand in for this one; only kept
            // mounts of the same device count.
            if (j == i || other.device != m.device || !kept(other)) continue;
            if (other.root == m.root) {
                // The index decides between equals, so exactly one of them remains; with "/" among
                // them, that is the one.
                if (other.mountPoint == "/" || j < i) return true;
            } else if (other.root == "/" || isUnder(m.root, other.root)) {
                // With "/" of a device mounted at "/data", a mount of its folder "/srv" elsewhere
                // gets no letter, whichever came first. Sibling folders such as "/@" and "/@home"
                // do not contain each other and both keep theirs.
                return true;
            }
        }
        return false;
    };

    std::vector<Drive> drives;
    bool haveRoot = false;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const MountLine& m = visible[i];
        if (!kept(m) || bindMount(i)) continue;
        Drive d;
        d.root = normalRoot(m.mountPoint);
        // The first match decides. Optical discs are tested before isRemovable, which could claim
        // them as well, and network and memory file systems never reach it, having no local disk
        // to ask about.
        if (isNetworkFs(m.fsType)) {
            d.type = DriveType::Remote;
            d.source = m.source;
        } else if (m.fsType == "iso9660" || m.fsType == "udf" || m.source.rfind("/dev/sr", 0) == 0) {
            d.type = DriveType::CdRom;
        } else if (m.fsType == "tmpfs" || m.fsType == "ramfs") {
            d.type = DriveType::RamDisk;
        } else if (isRemovable(m.source)) {
            d.type = DriveType::Removable;
        } else {
            d.type = DriveType::Fixed;
        }
        if (d.type != DriveType::Remote) d.label = labelOf(m.source);
        if (d.root == "/") haveRoot = true;
        drives.push_back(std::move(d));
    }
    // Covers an empty or unreadable mount table too: the result then is the single drive C: at
    // "/", of type Fixed.
    if (!haveRoot) {
        Drive root;
        root.root = "/";
        drives.push_back(std::move(root));
    }
    assignLetters(drives);
    return drives;
}

std::string PrefixFolder() {
    // Taken exactly as given, without normalising; an empty value falls through to the next
    // choice.
    if (const char* prefix = std::getenv("KELVANE_PREFIX"); prefix && *prefix) return prefix;
    // A relative value is ignored, as the XDG base directory rules ask.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return normalRoot(config) + "/kelvane";
    std::string home = normalRoot(HomeFolder());
    // With "/" as home, the join below would otherwise begin with "//".
    if (home == "/") home.clear();
    return home + "/.config/kelvane";
}

}  // namespace kelvane::platform
