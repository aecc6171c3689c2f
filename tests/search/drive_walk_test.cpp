// The one-pass walk must give, pattern by pattern, exactly what one finder run per pattern gives:
// the same paths in the same order, duplicates kept, and the same identities.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "masks/mask_table.h"
#include "platform/drives.h"
#include "search/drive_walk.h"
#include "search/finder.h"
#include "support/self_exec.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;

namespace {

std::vector<std::string> MaskPatterns() {
    std::vector<std::string> out;
    for (const MaskEntry& e : MaskTable()) out.emplace_back(e.pattern);
    return out;
}

// Patterns beyond the masks, for the shortcuts the walk takes before the wildcard matcher: names
// whose non-ASCII letters fold onto ASCII ones, dots that match the end, trailing dots, '?' runs.
std::vector<std::string> ExtraPatterns() {
    return {"*.s", "?I*", "*.", "x.??", "*.*", "a?b", "*~", "*\xc3\xa9*", "*K", "*", "?", ".*", "*.b?k"};
}

std::vector<PatternMatches> OneRunPerPattern(const std::string& directory, const std::vector<std::string>& patterns,
                                             std::uint8_t mask) {
    TFindFile finder;
    finder.Recurse = true;
    finder.Attributes = TAttrOptions::FromBits(mask);
    finder.Directory = directory;
    std::vector<PatternMatches> out;
    for (const std::string& p : patterns) {
        finder.Filter = p;
        finder.Execute();
        out.push_back({finder.Files(), finder.FileIdentities()});
    }
    return out;
}

std::string Describe(const platform::EntryIdentity& id) {
    std::string s = std::to_string(id.device) + ":";
    for (auto i : id.inodes) s += " " + std::to_string(i);
    return s;
}

// "" when equal, else the first difference.
std::string FirstDifference(const std::vector<PatternMatches>& walked, const std::vector<PatternMatches>& reference,
                            const std::vector<std::string>& patterns) {
    if (walked.size() != reference.size()) return "group count " + std::to_string(walked.size());
    for (std::size_t p = 0; p < reference.size(); ++p) {
        const auto& w = walked[p];
        const auto& r = reference[p];
        const std::string where = "pattern " + patterns[p] + ": ";
        if (w.identities.size() != w.files.size()) return where + "identities not beside paths";
        for (std::size_t i = 0; i < std::max(w.files.size(), r.files.size()); ++i) {
            if (i >= w.files.size()) return where + "missing row " + std::to_string(i) + " " + r.files[i];
            if (i >= r.files.size()) return where + "extra row " + std::to_string(i) + " " + w.files[i];
            if (w.files[i] != r.files[i])
                return where + "row " + std::to_string(i) + " " + w.files[i] + " instead of " + r.files[i];
            if (Describe(w.identities[i]) != Describe(r.identities[i]))
                return where + "identity of " + r.files[i] + ": " + Describe(w.identities[i]) + " instead of " +
                       Describe(r.identities[i]);
        }
    }
    return {};
}

std::size_t RowCount(const std::vector<PatternMatches>& groups) {
    std::size_t n = 0;
    for (const auto& g : groups) n += g.files.size();
    return n;
}

// One hit per mask, near misses, case variants, names matching two masks, hidden and read-only
// files, folders named like masks (listed and walked), dot-folders, levels for breadth-first order.
void MakeMaskTree(test::TempTree& t) {
    for (const char* n : {"a.bak", "b.old", "c.tmp", "d.~~x", "e.chk", "f._mp", "g.ab~", "h.---", "x.~~~", "X.BAK",
                          "x.bak", "_x.bak", "Z.bak", "x.bak1", "x.ba", "x.tmpl", "x.~", "x.a~", "x.----", "bak",
                          ".bak", "..bak", "x..bak", "x.tar.bak", "y.~~", "y.abc~"})
        t.touch(n);
    t.touch(".hidden.tmp", "", 0444);
    t.touch("ro.old", "", 0444);
    t.touch("A/b.bak");
    t.touch("A/C/c.bak");
    t.touch("A/C/D/E/deep.tmp");
    t.touch("B/d.bak");
    t.touch("a/lower.bak");
    t.touch("cache.tmp/inner.tmp");
    t.touch("cache.tmp/sub.old/x.old");
    t.touch(".dot/.dotter/z.chk");
    t.touch("Old.OLD/TWO.~~~");
    t.mkdir("empty.bak");
    t.mkdir("empty");
}

// Links (to files, to folders, dangling, loops up and down), a FIFO, a socket, some named like masks.
void MakeLinkTree(test::TempTree& t) {
    t.touch("real/in.bak");
    t.touch("real/deeper/in.tmp");
    t.symlink("real", "ln.bak");
    t.symlink("real/in.bak", "file.bak");
    t.symlink("missing.tmp", "dangling.tmp");
    t.symlink(".", "real/loop");
    t.symlink("..", "real/deeper/up.old");
    t.symlink("/", "real/root.tmp");
    t.symlink(t.root(), "real/deeper/drive.bak");
    t.mkfifo("pipe.tmp");
    t.mkfifo("real/fifo.bak");
    t.socket("sock.tmp");
}

// Names a shell would stumble over, names that are not UTF-8, non-ASCII letters (some folding onto
// ASCII ones) and names with a backslash, which cannot be named and so are never listed or walked.
void MakeOddNames(test::TempTree& t) {
    for (const char* n : {"new\nline.tmp", " lead.bak", "trail .old", "-rf.tmp", "tab\t._mp", "caf\xc3\xa9.bak",
                          "\xd0\x94\xd0\xbe\xd0\xba.tmp", "\xd0\xa2\xd0\x9c\xd0\xa0.\xd0\xa2\xd0\x9c\xd0\xa0", "bad\xff\xfe.old",
                          "x.\xff\xfe~", "x.\xc3\xa9\xc3\xa9~", "x.\xc3\xa9~", "lat1\xe9.chk", "\xc4\xb1.s", "x.\xc5\xbf",
                          "\xc5\xbf", "a\xc4\xb1", "x.ba\xe2\x84\xaa", "emoji\xf0\x9f\x98\x80.bak", "a\\b.bak", "\xe2\x80\x8b.tmp"})
        t.touch(n);
    t.touch("back\\slash/inside.bak");
    t.touch("dir\xff/in.bak");
    t.touch("\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/\xd1\x84.tmp");
    t.touch("i\xcc\x87/x.chk");
}

// A tree drawn at random from a fixed starting value: a few thousand entries of every kind, names from a
// small alphabet so that case variants, dots, tildes and multi-byte characters meet often.
void MakeRandomTree(test::TempTree& t) {
    std::mt19937 rng(20261215u);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> pieces = {"a", "A", "b", "B", "k", "K", ".", ".", "~", "~", "_", "-", "x", "o",
                                             "l", "d", "t", "m", "p", "c", "h", "\xc3\xa9", "\xc3\x89", "\xc4\xb1",
                                             "\xc5\xbf", "\xff", " ", "s", "S", "1"};
    const std::vector<std::string> endings = {".bak", ".BAK", ".old", ".tmp", ".~~", ".~~~", ".chk", "._mp", ".ab~",
                                              ".---", ".b~", "", "", "", ".txt", ".s", ".bk"};
    auto name = [&] {
        std::string n;
        const std::size_t len = 1 + pick(4);
        for (std::size_t i = 0; i < len; ++i) n += pieces[pick(pieces.size())];
        return n + endings[pick(endings.size())];
    };
    std::vector<std::string> folders{""};
    for (int i = 0; i < 400; ++i) {
        const std::string& parent = folders[pick(folders.size())];
        const std::string rel = (parent.empty() ? "" : parent + "/") + name();
        if (t.exists(rel)) continue;
        t.mkdir(rel);
        folders.push_back(rel);
    }
    for (int i = 0; i < 3000; ++i) {
        const std::string& parent = folders[pick(folders.size())];
        const std::string rel = (parent.empty() ? "" : parent + "/") + name();
        if (t.exists(rel)) continue;
        switch (pick(20)) {
        case 0: t.symlink(pick(2) ? "." : "..", rel); break;
        case 1: t.symlink(folders[pick(folders.size())].empty() ? "/" : t.path(folders[pick(folders.size())]), rel); break;
        case 2: t.mkfifo(rel); break;
        case 3: t.touch(rel, "", 0444); break;
        default: t.touch(rel); break;
        }
    }
}

// A branch deeper than the walk keeps handles open for, with a match and a side folder at every
// level, so that folders high up must be reached again after the deep part was read.
void MakeDeepTree(test::TempTree& t) {
    std::string rel;
    for (int level = 0; level < 260; ++level) {
        rel += rel.empty() ? "d" : "/d";
        t.touch(rel + "/f" + std::to_string(level) + ".bak");
        if (level % 3 == 0) t.touch(rel + "/e/g" + std::to_string(level) + ".tmp");
    }
}

// 41 folders on four levels (4 below the root, 3 below each of those, 2 below each of those),
// each holding exactly one match, so that rows count folders.
constexpr std::size_t kWideFolders = 41;
void MakeWideTree(test::TempTree& t) {
    t.touch("f.bak");
    for (int a = 0; a < 4; ++a) {
        const std::string A = "a" + std::to_string(a);
        t.touch(A + "/f.bak");
        for (int b = 0; b < 3; ++b) {
            const std::string B = A + "/b" + std::to_string(b);
            t.touch(B + "/f.bak");
            for (int c = 0; c < 2; ++c) t.touch(B + "/c" + std::to_string(c) + "/f.bak");
        }
    }
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('\\', path.size() - 2) + 1); }

// "" when `part` holds, pattern by pattern, exactly the rows of `complete` whose folders it lists
// at all (a folder read gives all its rows), in the complete order, and every such folder's parent
// is among them up to the root (nothing below a folder that was not read).
std::string RestrictedToReadFolders(const std::vector<PatternMatches>& part,
                                    const std::vector<PatternMatches>& complete, const std::string& root) {
    std::unordered_set<std::string> read;
    for (const auto& g : part)
        for (const auto& f : g.files) read.insert(f.substr(0, f.rfind('\\') + 1));
    for (const std::string& folder : read)
        if (folder != root && read.count(FolderOf(folder)) == 0) return "read below an unread folder: " + folder;
    std::vector<PatternMatches> restricted(complete.size());
    for (std::size_t p = 0; p < complete.size(); ++p)
        for (std::size_t i = 0; i < complete[p].files.size(); ++i)
            if (read.count(complete[p].files[i].substr(0, complete[p].files[i].rfind('\\') + 1))) {
                restricted[p].files.push_back(complete[p].files[i]);
                restricted[p].identities.push_back(complete[p].identities[i]);
            }
    std::vector<std::string> names(complete.size(), "?");
    return FirstDifference(part, restricted, names);
}

// Holds every thread that passes it until the test opens it.
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // False when nothing came to the gate in a minute (the walk ended before it).
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return held_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

enum Fixture { MaskTree, LinkTree, OddNames, RandomTree, DeepTree };

void Build(Fixture f, test::TempTree& t) {
    switch (f) {
    case MaskTree: MakeMaskTree(t); break;
    case LinkTree: MakeLinkTree(t); break;
    case OddNames: MakeOddNames(t); break;
    case RandomTree: MakeRandomTree(t); break;
    case DeepTree: MakeDeepTree(t); break;
    }
}

// Makes folders below `from` one name at a time, relative to the current folder, so that the
// tree can go deeper than a whole path may be long.
void ChangeInto(const std::string& name) {
    ::mkdir(name.c_str(), 0755);
    if (::chdir(name.c_str()) != 0) throw std::runtime_error("chdir " + name);
}

void TouchHere(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "w");
    if (f) std::fclose(f);
}

// Removes a tree with rm: the temporary folder's own removal goes by decoded names and by whole
// paths, so it cannot remove names that are not UTF-8 or paths beyond the length limit. rm runs
// in a forked child that only execs it (QProcess starts its children with a clone that shares
// this process's memory, which ThreadSanitizer takes for a fork of this process itself).
struct RemovedAtEnd {
    explicit RemovedAtEnd(const test::TempTree& t) : root(t.root()) {}
    ~RemovedAtEnd() {
        char rm[] = "rm", options[] = "-rf";
        char* argv[] = {rm, options, root.data(), nullptr};
        test::runInChild([&argv] {
            ::execvp(argv[0], argv);
            return 127;
        });
    }
    std::string root;
};

// One reader that four more join after its first folder, as when the walk finds the disk read.
constexpr unsigned kJoining = ~0u;

WalkOptions OptionsFor(unsigned readers) {
    if (readers == kJoining) return WalkOptions{.readers = 1, .coldReaders = 5, .assumeCold = true};
    return WalkOptions{.readers = readers};
}

// The most readers a row's walk has at once.
unsigned MostReaders(unsigned readers) { return readers == kJoining ? 5 : readers; }

// The permission and mount cases run in a forked child, which starts this program afresh
// (test::SelfExec): the walk's readers then run in a process of their own.

// compare <readers> <*.bak rows> <*.tmp rows> [*.bak row...]: the walk of C: with the masks beside
// one finder run per mask; 0 when they agree and the reference holds as many *.bak and *.tmp rows
// as said ("-": any number) and, when given, exactly those *.bak rows.
int CompareInChild(int argc, char** argv) {
    if (argc < 3) return 3;
    const std::vector<std::string> patterns = MaskPatterns();
    const unsigned readers = static_cast<unsigned>(std::stoul(argv[0]));
    const auto walked = WalkDrive("C:\\", patterns, 50, nullptr, OptionsFor(readers));
    const auto reference = OneRunPerPattern("C:\\", patterns, 50);
    if (!FirstDifference(walked, reference, patterns).empty()) return 1;
    // The fixture must bite.
    if (std::strcmp(argv[1], "-") != 0 && reference[0].files.size() != std::stoul(argv[1])) return 2;
    if (std::strcmp(argv[2], "-") != 0 && reference[2].files.size() != std::stoul(argv[2])) return 2;
    if (argc > 3 && reference[0].files != std::vector<std::string>(argv + 3, argv + argc)) return 2;
    return 0;
}

// mount <kind> <source> <at> <compare arguments>: in a private mount namespace (77 when there is
// none), after the mount table was read, mounts over `at` a tmpfs holding in.bak (kind 0 and 1)
// or `source` (kind 2), reads the table again for kind 0, then compares.
int MountInChild(int argc, char** argv) {
    if (argc < 4) return 3;
    const int kind = std::atoi(argv[0]);
    const std::string at = argv[2];
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    platform::ReloadDrives();
    if (kind == 2) {
        if (::mount(argv[1], at.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
    } else {
        if (::mount("none", at.c_str(), "tmpfs", 0, nullptr) != 0) return 77;
        if (FILE* f = std::fopen((at + "/in.bak").c_str(), "w")) std::fclose(f);
    }
    if (kind == 0) platform::ReloadDrives();
    return CompareInChild(argc - 3, argv + 3);
}

}  // namespace

class DriveWalkTest : public QObject {
    Q_OBJECT
private slots:
    void sameRowsAsOneRunPerPattern_data();
    void sameRowsAsOneRunPerPattern();
    void cleanupTestCase();
    void directoryForms_data();
    void directoryForms();
    void unreadableFolders_data();
    void unreadableFolders();
    void pathLengthLimit_data();
    void pathLengthLimit();
    void mountPointsLeftOut_data();
    void mountPointsLeftOut();
    void stopBeforeStart_data();
    void stopBeforeStart();
    void stopAfterSomeFolders_data();
    void stopAfterSomeFolders();
    void stopFromAnotherThread_data();
    void stopFromAnotherThread();
    void foundMovesWhileHeld_data();
    void foundMovesWhileHeld();
};

namespace {

// One reader; two; more readers than the fixtures have folders at the top; readers joining.
const unsigned kReaderCounts[] = {1, 2, 5, kJoining};

std::string ReaderName(unsigned readers) {
    if (readers == 0) return "readers chosen for the disk";
    if (readers == kJoining) return "1 reader, 5 once the disk is read";
    return std::to_string(readers) + (readers == 1 ? " reader" : " readers");
}

// A fixture with its reference rows, kept while consecutive rows differ only in the number of
// readers: one finder run per pattern is the slow part.
struct BuiltFixture {
    int fixture = 0;
    int mask = 0;
    bool extraPatterns = false;
    test::TempTree tree;
    RemovedAtEnd cleanup{tree};
    std::vector<std::string> patterns;
    std::vector<PatternMatches> reference;
};
std::unique_ptr<BuiltFixture> g_built;

// A column of reader counts, one row per count.
void ReaderRows() {
    QTest::addColumn<unsigned>("readers");
    for (unsigned readers : kReaderCounts) QTest::newRow(ReaderName(readers).c_str()) << readers;
}

}  // namespace

void DriveWalkTest::sameRowsAsOneRunPerPattern_data() {
    QTest::addColumn<int>("fixture");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("extraPatterns");
    QTest::addColumn<unsigned>("readers");
    struct Case {
        const char* name;
        Fixture fixture;
        int mask;
        bool extraPatterns;
    };
    const Case cases[] = {
        {"masks, near misses, duplicates, folders named like masks", MaskTree, 50, false},
        {"links and loops are never walked, FIFOs and sockets never listed", LinkTree, 50, false},
        {"odd and non-UTF-8 names, backslash names left out", OddNames, 50, true},
        {"random tree of a few thousand entries", RandomTree, 50, true},
        {"random tree, every attribute passes", RandomTree, 63, true},
        {"random tree, default attributes skip folders", RandomTree, 39, false},
        {"a branch 260 folders deep with side folders", DeepTree, 50, false},
    };
    for (const Case& c : cases)
        for (unsigned readers : {1u, 2u, 5u, kJoining, 0u})
            QTest::newRow((std::string(c.name) + ", " + ReaderName(readers)).c_str())
                << int(c.fixture) << c.mask << c.extraPatterns << readers;
}

void DriveWalkTest::sameRowsAsOneRunPerPattern() {
    QFETCH(int, fixture);
    QFETCH(int, mask);
    QFETCH(bool, extraPatterns);
    QFETCH(unsigned, readers);
    if (!g_built || g_built->fixture != fixture || g_built->mask != mask || g_built->extraPatterns != extraPatterns) {
        g_built.reset();
        auto built = std::make_unique<BuiltFixture>();
        built->fixture = fixture;
        built->mask = mask;
        built->extraPatterns = extraPatterns;
        Build(static_cast<Fixture>(fixture), built->tree);
        test::useDrives("C=" + built->tree.root());
        built->patterns = MaskPatterns();
        if (extraPatterns)
            for (const auto& p : ExtraPatterns()) built->patterns.push_back(p);
        built->reference = OneRunPerPattern("C:\\", built->patterns, static_cast<std::uint8_t>(mask));
        g_built = std::move(built);
    }
    test::useDrives("C=" + g_built->tree.root());
    const std::vector<std::string>& patterns = g_built->patterns;

    const auto walked = WalkDrive("C:\\", patterns, static_cast<std::uint32_t>(mask), nullptr, OptionsFor(readers));
    QVERIFY(RowCount(g_built->reference) > 0);
    const std::string diff = FirstDifference(walked, g_built->reference, patterns);
    QVERIFY2(diff.empty(), diff.c_str());
}

void DriveWalkTest::cleanupTestCase() { g_built.reset(); }

void DriveWalkTest::directoryForms_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<unsigned>("readers");
    const std::pair<const char*, const char*> forms[] = {
        {"drive root", "C:\\"},
        {"drive root without backslash", "C:"},
        {"a folder below the root, no trailing backslash", "C:\\A"},
        {"a folder with a trailing backslash and a forward slash", "c:/A\\C\\"},
        {"a folder named like a mask", "C:\\cache.tmp"},
        {"a missing folder", "C:\\nothing"},
        {"a file", "C:\\a.bak"},
        {"a link to a folder", "C:\\lnk"},
        {"no drive selected", ":\\"},
        {"an unknown drive", "Q:\\"},
        {"a dot-dot path", "C:\\A\\.."},
        {"empty", ""},
    };
    for (const auto& [name, directory] : forms)
        for (unsigned readers : {1u, 3u, 0u})
            QTest::newRow((std::string(name) + ", " + ReaderName(readers)).c_str())
                << QString::fromUtf8(directory) << readers;
}

void DriveWalkTest::directoryForms() {
    QFETCH(QString, directory);
    QFETCH(unsigned, readers);
    test::TempTree tree;
    RemovedAtEnd cleanup(tree);
    MakeMaskTree(tree);
    tree.symlink("A", "lnk");
    test::useDrives("C=" + tree.root());
    const std::vector<std::string> patterns = MaskPatterns();
    const std::string dir = directory.toStdString();
    const std::string diff =
        FirstDifference(WalkDrive(dir, patterns, 50, nullptr, OptionsFor(readers)), OneRunPerPattern(dir, patterns, 50), patterns);
    QVERIFY2(diff.empty(), diff.c_str());
}

void DriveWalkTest::unreadableFolders_data() { ReaderRows(); }

void DriveWalkTest::unreadableFolders() {
    QFETCH(unsigned, readers);
    test::TempTree tree;
    tree.touch("open/a.bak");
    tree.touch("locked/b.bak");          // no permission at all
    tree.touch("locked/sub/c.bak");
    tree.touch("listonly/d.bak");        // readable, not searchable: names listed, nothing below
    tree.touch("listonly/sub/e.bak");
    tree.touch("passonly/f.bak");        // searchable, not readable
    tree.touch("passonly/sub/g.bak");
    tree.touch("open/deeper/h.tmp");
    tree.chmod("locked", 0000);
    tree.chmod("listonly", 0644);
    tree.chmod("passonly", 0311);
    test::useDrives("C=" + tree.root());

    // The fixture must bite: the open folder is found, the closed ones are not.
    const test::SelfExec compare({"compare", std::to_string(readers), "2", "1"});
    const int rc = test::runUnprivileged([&] { return compare.exec(); });
    tree.chmod("locked", 0755);
    tree.chmod("listonly", 0755);
    tree.chmod("passonly", 0755);
    QCOMPARE(rc, 0);
}

void DriveWalkTest::pathLengthLimit_data() { ReaderRows(); }

void DriveWalkTest::pathLengthLimit() {
    QFETCH(unsigned, readers);
    // Folders whose Linux paths come within a few bytes of the limit, where listing subfolders
    // ("*.*") still fits but listing a five-character pattern no longer does, and beyond.
    test::TempTree tree;
    test::useDrives("C=" + tree.root());
    RemovedAtEnd cleanup(tree);
    const std::string here = QDir::currentPath().toStdString();
    QVERIFY(::chdir(tree.root().c_str()) == 0);
    std::size_t length = tree.root().size();
    ChangeInto("top");
    TouchHere("top.bak");
    length += 4;
    while (length + 1 + 200 < 4080) {
        ChangeInto(std::string(200, 'n'));
        length += 201;
    }
    // Siblings at every length from 4086 to 4093, each with a match and a subfolder with a match.
    for (std::size_t target = 4086; target <= 4093; ++target) {
        const std::string name(target - length - 1, static_cast<char>('a' + (target - 4086)));
        ChangeInto(name);
        TouchHere("in.bak");
        ChangeInto("s");
        TouchHere("s.bak");
        QVERIFY(::chdir("../..") == 0);
    }
    QVERIFY(::chdir(here.c_str()) == 0);

    const std::vector<std::string> patterns = MaskPatterns();
    const auto walked = WalkDrive("C:\\", patterns, 50, nullptr, OptionsFor(readers));
    const auto reference = OneRunPerPattern("C:\\", patterns, 50);
    // The fixture must reach the limit: some of the deep matches are found, others are not.
    QVERIFY(reference[0].files.size() > 2);
    QVERIFY(reference[0].files.size() < 17);
    const std::string diff = FirstDifference(walked, reference, patterns);
    QVERIFY2(diff.empty(), diff.c_str());
}

void DriveWalkTest::mountPointsLeftOut_data() {
    QTest::addColumn<int>("mount");
    QTest::addColumn<unsigned>("readers");
    QTest::addColumn<QStringList>("expected");   // the *.bak rows
    const QStringList outside{"C:\\a\\x.bak", "C:\\a\\b\\y.bak"};
    const QStringList unseenOutside{"C:\\a\\m.bak", "C:\\a\\x.bak", "C:\\a\\b\\y.bak"};
    const QStringList unseenBind{"C:\\a\\m.bak", "C:\\a\\x.bak", "C:\\a\\b\\y.bak", "C:\\a\\m.bak\\y.bak"};
    for (unsigned readers : {1u, 5u}) {
        const std::string r = ", " + ReaderName(readers);
        QTest::newRow(("another file system, in the mount table: left out" + r).c_str()) << 0 << readers << outside;
        QTest::newRow(("another file system mounted since the table was read: listed, never entered" + r).c_str())
            << 1 << readers << unseenOutside;
        QTest::newRow(("a bind mount of the drive's own file system since the table was read: entered" + r).c_str())
            << 2 << readers << unseenBind;
    }
}

void DriveWalkTest::mountPointsLeftOut() {
    QFETCH(int, mount);
    QFETCH(unsigned, readers);
    QFETCH(QStringList, expected);
    if (!test::isRoot()) QSKIP("mounting needs root");
    test::TempTree tree;
    RemovedAtEnd cleanup(tree);
    tree.touch("a/x.bak");
    tree.touch("a/m.bak/hidden-by-mount.bak");
    tree.touch("a/b/y.bak");
    const std::string mountAt = tree.path("a/m.bak");
    test::useDrives("C=" + tree.root());
    std::vector<std::string> args{"mount", std::to_string(mount), tree.path("a/b"), mountAt,
                                  std::to_string(readers), "-", "-"};
    for (const QString& e : expected) args.push_back(e.toStdString());

    // A private mount namespace in a child: the mount is seen by nothing else and ends with it.
    const test::SelfExec child(args);
    const int rc = test::runInChild([&] { return child.exec(); });
    if (rc == 77) QSKIP("no private mount namespace here");
    QCOMPARE(rc, 0);
}

void DriveWalkTest::stopBeforeStart_data() { ReaderRows(); }

void DriveWalkTest::stopBeforeStart() {
    QFETCH(unsigned, readers);
    test::TempTree tree;
    MakeWideTree(tree);
    test::useDrives("C=" + tree.root());
    WalkControl control;
    int folders = 0;
    control.afterFolder = [&folders] { ++folders; };
    control.stop = true;
    const auto walked = WalkDrive("C:\\", MaskPatterns(), 50, &control, OptionsFor(readers));
    QCOMPARE(walked.size(), MaskPatterns().size());
    QCOMPARE(RowCount(walked), std::size_t{0});
    QCOMPARE(control.found.load(), std::uint64_t{0});
    QCOMPARE(folders, 0);
}

void DriveWalkTest::stopAfterSomeFolders_data() {
    QTest::addColumn<unsigned>("readers");
    QTest::addColumn<int>("folders");
    for (unsigned readers : {1u, 2u, 5u})
        for (int folders : {1, 2, 7, 25})
            QTest::newRow((ReaderName(readers) + ", stop after folder " + std::to_string(folders)).c_str())
                << readers << folders;
}

void DriveWalkTest::stopAfterSomeFolders() {
    QFETCH(unsigned, readers);
    QFETCH(int, folders);
    test::TempTree tree;
    MakeWideTree(tree);
    test::useDrives("C=" + tree.root());
    const std::vector<std::string> patterns = MaskPatterns();
    const auto complete = WalkDrive("C:\\", patterns, 50);
    QCOMPARE(RowCount(complete), kWideFolders);

    WalkControl control;
    std::atomic<int> seen{0};
    control.afterFolder = [&] {
        if (++seen == folders) control.stop = true;
    };
    const auto part = WalkDrive("C:\\", patterns, 50, &control, OptionsFor(readers));
    const std::size_t rows = RowCount(part);
    // Each folder gives one row: the stopping reader read exactly `folders`; others may each
    // have finished the one they were reading.
    QVERIFY(rows >= std::size_t(folders));
    QVERIFY(rows < kWideFolders);
    if (readers == 1) QCOMPARE(rows, std::size_t(folders));
    QCOMPARE(control.found.load(), std::uint64_t(rows));
    const std::string diff = RestrictedToReadFolders(part, complete, "C:\\");
    QVERIFY2(diff.empty(), diff.c_str());
}

void DriveWalkTest::stopFromAnotherThread_data() { ReaderRows(); }

void DriveWalkTest::stopFromAnotherThread() {
    // As the window stops a search: the walk is held after its fifth folder, stopped from this
    // thread, and let go.
    QFETCH(unsigned, readers);
    test::TempTree tree;
    MakeWideTree(tree);
    test::useDrives("C=" + tree.root());
    const std::vector<std::string> patterns = MaskPatterns();
    const auto complete = WalkDrive("C:\\", patterns, 50);

    WalkControl control;
    Gate gate;
    std::atomic<int> seen{0};
    control.afterFolder = [&] {
        if (++seen >= 5) gate.Pass();
    };
    std::vector<PatternMatches> part;
    std::thread walker([&] { part = WalkDrive("C:\\", patterns, 50, &control, OptionsFor(readers)); });
    const bool held = gate.WaitHeld();
    control.stop = true;
    gate.Open();
    walker.join();
    QVERIFY(held);
    // Every reader stops at the gate after at most one more folder.
    QVERIFY(RowCount(part) >= 5);
    QVERIFY(RowCount(part) <= 4 + MostReaders(readers));
    const std::string diff = RestrictedToReadFolders(part, complete, "C:\\");
    QVERIFY2(diff.empty(), diff.c_str());
}

void DriveWalkTest::foundMovesWhileHeld_data() { ReaderRows(); }

void DriveWalkTest::foundMovesWhileHeld() {
    QFETCH(unsigned, readers);
    test::TempTree tree;
    MakeWideTree(tree);
    test::useDrives("C=" + tree.root());
    const std::vector<std::string> patterns = MaskPatterns();
    const auto complete = WalkDrive("C:\\", patterns, 50);

    // Every reader is held after the 4th folder, then after the 20th: at each hold at least that
    // many folders were counted, and at most one more per other reader.
    WalkControl control;
    Gate early;
    Gate late;
    std::atomic<int> seen{0};
    control.afterFolder = [&] {
        const int n = ++seen;
        if (n >= 4) early.Pass();
        if (n >= 20) late.Pass();
    };
    std::vector<PatternMatches> walked;
    std::thread walker([&] { walked = WalkDrive("C:\\", patterns, 50, &control, OptionsFor(readers)); });
    const bool heldEarly = early.WaitHeld();
    const std::uint64_t atEarly = control.found.load();
    early.Open();
    const bool heldLate = late.WaitHeld();
    const std::uint64_t atLate = control.found.load();
    late.Open();
    walker.join();

    QVERIFY(heldEarly && heldLate);
    QVERIFY(atEarly >= 4 && atEarly <= 3 + MostReaders(readers));
    QVERIFY(atLate >= 20 && atLate <= 19 + MostReaders(readers));
    QCOMPARE(control.found.load(), std::uint64_t{kWideFolders});
    const std::string diff = FirstDifference(walked, complete, patterns);
    QVERIFY2(diff.empty(), diff.c_str());
}

int main(int argc, char* argv[]) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "compare") == 0) return CompareInChild(argc - 3, argv + 3);
        if (std::strcmp(argv[2], "mount") == 0) return MountInChild(argc - 3, argv + 3);
        return 3;
    }
    QCoreApplication app(argc, argv);
    DriveWalkTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "drive_walk_test.moc"
