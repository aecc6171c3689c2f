#pragma once
// The paths that installed Debian packages own: dpkg's file lists, info/*.list in its admin folder
// ($DPKG_ADMINDIR when set, else /var/lib/dpkg), and the paths its diversions moved a package's
// file to (the second line of each group of three in <admin>/diversions). A database that is not
// there (no admin or info folder) owns nothing and is not an error. A read that cannot be done
// whole (a list or the diversions unreadable, not a regular file, larger than kMaxListBytes, a line
// longer than any path, no memory for the set, or stopped) gives no partial set: the result says
// why, and until then owns every path. Nothing here throws.
//
// Threads: Load may be called from any thread; PackageFilesReading runs it on a thread of its own
// that nobody ever waits for without a limit (a list on a hung network file system holds that
// thread and nothing else). What that thread reads and the caches it fills outlive the program's
// static objects, so a read still under way at exit does no harm.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::platform {

// Which names a reader of the package lists will ask about, and what a set read for them is kept as
// between runs (PackageFiles::Load).
struct PackageNameFilter {
    bool (*passes)(std::string_view name) = nullptr;
    std::string_view keptAs;
    PackageNameFilter() = default;
    PackageNameFilter(bool (*function)(std::string_view), std::string_view kept = {}) : passes(function), keptAs(kept) {}
    bool operator==(const PackageNameFilter&) const = default;
};

class PackageFiles {
public:
    // Why a read did not give a whole set.
    enum class Fault {
        None,
        Unreadable,   // a list, the diversions or the info folder could not be opened or read
        NotAFile,     // a list or the diversions is not a regular file (a device, a folder...)
        TooLarge,     // larger than kMaxListBytes
        BadLine,      // a line longer than any path: not a file list
        NoMemory,     // the set could not grow
        Stopped,      // the caller's stop flag was set
    };
    // dpkg's largest lists hold a few MB (about 4 MB for a cloud SDK, some 9 MB for the largest
    // font collection); sixteen times that still reads in well under a second, and a list that
    // never ends (a device, a file that keeps growing) stops there.
    static constexpr std::uint64_t kMaxListBytes = 64u << 20;

    // The lists of the admin folder, read once and kept while the info folder holds the same lists
    // and the diversions are the same file: every call lists the folder and looks at each list
    // (inode, size, modification and status-change time), so a list added, removed, replaced by a
    // new file (as dpkg replaces them) or edited in place is seen. A failed or stopped read is not
    // kept. Thread-safe; a call made while another reads waits for it and shares its result. stop,
    // when given, is checked before every piece read. Never null.
    //
    // names.passes, when given, says which names the caller will ever ask Owns about (a search asks
    // only about the entries it lists, whose names its masks match). Then only the listed paths (and
    // diversions' targets) whose last name passes are kept, and only the folders on their way are
    // looked at for links, rather than every listed folder: for the eight masks, some ten lstat
    // calls instead of some ten thousand all over /usr, which on a cold cache take a second. Owns
    // is exact for every path whose last name passes; a path of any other name is not owned.
    // Without it every listed path is kept and every listed folder looked at.
    //
    // names.keptAs, when not empty, lets such a set be kept between runs: in the user's cache
    // folder ($XDG_CACHE_HOME/kelvane, else ~/.cache/kelvane), a file of the user's own, with
    // everything that tells these lists apart (as above, and the admin folder) and what the names
    // function gives for a fixed set of names. A later run whose lists and names are the same
    // reads that file instead of the lists (on a cold cache some thousand reads fewer) and looks at
    // the folders above its paths afresh; any other file (not the user's, writable by others,
    // changed or cut short) is ignored and the lists are read. keptAs must change whenever the
    // function may pass other names, and must outlive every read (a literal).
    //
    // The cache in memory keeps one set: the same admin folder, the same lists and the same names
    // give the set already read.
    using NameFilter = PackageNameFilter;
    static std::shared_ptr<const PackageFiles> Load(const std::atomic<bool>* stop = nullptr, NameFilter names = {});
    // The same for a given admin folder (tests, benchmarks). Shares Load's cache, which keeps the
    // last folder read.
    static std::shared_ptr<const PackageFiles> LoadFrom(const std::string& adminDir,
                                                        const std::atomic<bool>* stop = nullptr,
                                                        NameFilter names = {});
    // The admin folder Load reads: $DPKG_ADMINDIR when set and not empty, else /var/lib/dpkg.
    static std::string AdminDir();

    // What the same folder is called with every symbolic link resolved (as realpath gives it);
    // folder itself when it cannot be resolved. For a drive root, whose paths below it the walk
    // finds without following links.
    static std::string ResolvedFolder(const std::string& folder);

    // True when a whole read gave this set; fault() says why not, faultPath() which file.
    bool Complete() const { return fault_ == Fault::None; }
    Fault fault() const { return fault_; }
    const std::string& faultPath() const { return faultPath_; }

    // True when a list names linuxPath, or a diversion moved a package's file there, comparing
    // what the paths resolve to: linuxPath is taken as link-free (as a walk that never follows
    // links finds it below a resolved drive root), and a listed path that passes through a listed
    // folder that is a symbolic link (/bin -> usr/bin, /opt -> /srv/opt) counts under the folder
    // the link resolves to as well (read with a names function: for the names it passes, see
    // Load). No '/' at the end. A set that is not Complete owns every path.
    // Only a 64-bit hash of each listed path is kept: a path no list names is taken for owned
    // with a chance of about one in 10^14, which can only keep a file.
    bool Owns(std::string_view linuxPath) const;
    // True when this file (device and inode, as the walk found it) is one that a listed path of a
    // name asked about names (read with a names function, which looks at each such path once when
    // the set is read): the package's file found under another path, through a bind mount of one
    // of its folders or as another name (a hard link) of it. A set read for every name looks at no
    // file and owns none this way. A set that is not Complete owns every file.
    bool OwnsFile(std::uint64_t device, std::uint64_t inode) const;
    std::size_t Size() const { return count_; }   // distinct listed paths
    // True when the set owns nothing at all (a Complete read of no database or empty lists).
    bool Empty() const { return Complete() && count_ == 0; }

    // Tests: a set of more than `count` slots cannot be had, as when the system has no memory
    // left (0: no limit).
    static void LimitTableForTests(std::size_t count);
    // Tests: runs on the reading thread before each piece of a list is read; it may block, as a
    // read on a hung network file system does. An empty function removes it.
    static void SetBeforeReadForTests(std::function<void()> hook);
    // Tests: the next call reads again (or takes the set kept between runs), as a new run would.
    static void ForgetForTests();
    // The file a set is kept in between runs; empty when there is no home folder.
    static std::string KeptFile();

    // The packages whose lists in AdminDir() name these Linux paths (as written, or without a
    // leading /usr, as a list may name /bin/x for /usr/bin/x): one package a path, "" when no list
    // names it. The lists are read again, in name order, until every path is named: for the few
    // rows a command shows as a package's, not for deciding what a package owns.
    static std::vector<std::string> PackagesNaming(const std::vector<std::string>& linuxPaths);

    PackageFiles() = default;
    explicit PackageFiles(Fault fault, std::string faultPath = {}) : fault_(fault), faultPath_(std::move(faultPath)) {}
    ~PackageFiles();
    PackageFiles(const PackageFiles&) = delete;
    PackageFiles& operator=(const PackageFiles&) = delete;

    // A listed folder that is a symbolic link: paths below `resolved` are listed below `listed`.
    struct Alias {
        std::string resolved;   // every link resolved; "" for the root folder
        std::string listed;     // as the lists spell it
    };

private:
    friend class PackageFilesLoader;
    bool Holds(std::string_view path) const;
    bool Insert(std::uint64_t hash);   // false when the set had to grow and could not
    bool Resize(std::size_t capacity);

    std::uint64_t* slots_ = nullptr;   // open addressing over path hashes; 0 marks a free slot
    std::size_t capacity_ = 0;         // slots, a power of two
    std::size_t count_ = 0;
    std::vector<Alias> aliases_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files_;   // (device, inode), sorted
    Fault fault_ = Fault::None;
    std::string faultPath_;
};

// A read of the package lists (PackageFiles::Load) on a thread of its own, so that the caller can
// give up on it: a window that closes, or a search that is stopped, never waits for a list that
// does not end. Dropping the last handle asks the read to stop at its next piece and never waits.
class PackageFilesReading {
public:
    // Starts reading the lists of adminDir (LoadFrom, with names); nullptr when no thread can be
    // started.
    static std::shared_ptr<PackageFilesReading> Start(std::string adminDir = PackageFiles::AdminDir(),
                                                      PackageFiles::NameFilter names = {});
    // The read's result once it has ended. Until then waits, looking at stop every few
    // milliseconds; when the read has not ended a quarter of a second after stop was set, asks it
    // to stop and returns a set whose fault is Stopped.
    std::shared_ptr<const PackageFiles> Wait(const std::atomic<bool>& stop);
    // True when the read has ended (tests).
    bool Ended() const;

    ~PackageFilesReading();
    PackageFilesReading(const PackageFilesReading&) = delete;
    PackageFilesReading& operator=(const PackageFilesReading&) = delete;

    struct Shared;

private:
    explicit PackageFilesReading(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelvane::platform
