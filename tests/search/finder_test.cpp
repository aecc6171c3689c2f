/*
 * Exercises TFindFile, a file search with Windows-style paths, against temporary trees mounted as
 * drive C through test::useDrives. Every test that walks folders builds a tree, maps the drive,
 * sets the finder's fields and handlers, calls Execute, and then compares Files and often the
 * order of events. The expected lists are ordered: names sort within a folder, and folders come
 * level by level. Handlers receive the finder itself, so several tests change its inputs in
 * mid-run to pin down when each one is read. AttrMask is shared by all finders, which is why a
 * nested run can alter an outer one.
 */
#include <QtTest>

#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "search/finder.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using Paths = std::vector<std::string>;

namespace {

// root\a.bak, root\A\b.bak, root\A\C\c.bak, root\B\d.bak and near misses.
void makeLevels(test::TempTree& t) {
    // No folder is made explicitly, so the tree relies on touch creating the parents. Names such
    // as a.bak1 and c.txt must stay out of a "*.bak" result.
    t.touch("root/a.bak");
    t.touch("root/a.bak1");
    t.touch("root/A/b.bak");
    t.touch("root/A/x.txt");
    t.touch("root/A/C/c.bak");
    t.touch("root/A/C/c.txt");
    t.touch("root/B/d.bak");
}

// The levels tree as drive C.
void UseLevelsDrive(test::TempTree& tree) {
    makeLevels(tree);
    test::useDrives("C=" + tree.root());
}

// A recursive finder for "*.bak" under C:\root.
TFindFile RootBakFinder() {
    // Attributes keeps its default of 39 and no handler is set, so each test adds just the setting
    // or event it is about.
    TFindFile f;
    f.Recurse = true;
    f.Directory = "C:\\root";
    f.Filter = "*.bak";
    return f;
}

// Entries of every kind whose names match *.bak, at the drive's root.
void makeKinds(test::TempTree& t) {
    t.touch(".x.bak", "", 0444);   // hidden and read-only
    // The read-only file is expected under every mask the table tries with "*.bak", even 0, so
    // being read-only does not keep a file out.
    t.touch("r.bak", "", 0444);
    t.mkfifo("f.bak");
    t.symlink("r.bak", "l.bak");
    t.socket("s.bak");
    // Makes a folder whose own name matches "*.bak" and which holds a match too. That separates
    // listing a folder (z.bak) from searching it (z.bak\in.bak).
    t.touch("z.bak/in.bak");
    t.touch(".h/h.bak");           // inside a hidden folder
    t.symlink("z.bak", "ld");      // a link to a folder is never walked
}

// An empty entry yields the prefix alone, which is how the expected visit lists name the start
// folder: "C:\root\" plus "" is "C:\root\".
Paths prefixed(const std::string& prefix, const QStringList& rel) {
    Paths out;
    for (const QString& r : rel) out.push_back(prefix + r.toStdString());
    return out;
}

// Builds the identity independently of the finder: the device of the drive root, then one inode
// for each step below it. For "root/A/b.bak" the inodes are those of root, root/A and
// root/A/b.bak; the drive root's own inode is not included.
platform::EntryIdentity expectedIdentity(const std::string& driveRoot, const std::string& rel) {
    platform::EntryIdentity id;
    struct stat st {};
    if (::lstat(driveRoot.c_str(), &st) == 0) id.device = st.st_dev;
    std::string path = driveRoot;
    std::size_t start = 0;
    // Each pass cuts one component and moves start past the slash. At the last one end becomes
    // rel.size(), so start ends up at rel.size() + 1 and the loop stops.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        path += "/" + rel.substr(start, end - start);
        // lstat gives the inode of a link itself, not of its target. A failed call adds nothing,
        // so the vector comes out short and the comparison in the test fails.
        if (::lstat(path.c_str(), &st) == 0) id.inodes.push_back(st.st_ino);
        start = end + 1;
    }
    return id;
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without the suffix. Renaming one of a pair without the other
// breaks that link.
class FinderTest : public QObject {
    Q_OBJECT
private slots:
    void valuesAfterConstruction();
    void breadthFirstLevels_data();
    void breadthFirstLevels();
    void attributeFilter_data();
    void attributeFilter();
    void emptyDirectoryStillCallsEvents();
    void secondRunStartsEmpty();
    void abortOnRootSurvivesToNextRun();
    void abortOnThirdFolderKeepsFirstTwo();
    void eventInputOrder();
    void filterReadAfreshPerFolder();
    void nestedRunReplacesSharedMask();
    void exceptionFromOnNewPathLeavesWithPathsSoFar();
    void unreadableFolderContributesNothing();
    void identitiesRecorded_data();
    void identitiesRecorded();
    void setFilesCopiesIntoOwnList();
};

void FinderTest::valuesAfterConstruction() {
    TFindFile f;
    QCOMPARE(f.Recurse, false);
    QCOMPARE(f.Directory, std::string());
    QCOMPARE(f.Filter, std::string("*.*"));
    // 39 is 32+4+2+1. The list of three options below adds up to 50, or 32+16+2, the raw value
    // later tests pass to FromBits.
    QCOMPARE(f.Attributes.bits(), std::uint8_t{39});
    QVERIFY(f.Files().empty());
    QVERIFY(!f.BeforeExecute && !f.AfterExecute && !f.OnNewPath);
    QCOMPARE(f.AbortFlag(), false);
    QCOMPARE((TAttrOptions{ffHidden, ffDirectory, ffArchive}.bits()), std::uint8_t{50});
}

void FinderTest::breadthFirstLevels_data() {
    QTest::addColumn<QString>("driveFolder");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("subfolder without trailing backslash") << "" << "C:\\root" << "C:\\root\\";
    QTest::newRow("subfolder with trailing backslash") << "" << "C:\\root\\" << "C:\\root\\";
    QTest::newRow("lower-case drive letter kept as given") << "" << "c:\\root" << "c:\\root\\";
    // With driveFolder "root" the drive begins at the levels themselves, so the same relative
    // lists hold for every row and only the prefix changes. "C:" and "C:\" must both report paths
    // starting with "C:\".
    QTest::newRow("drive root") << "root" << "C:\\" << "C:\\";
    QTest::newRow("drive letter alone") << "root" << "C:" << "C:\\";
}

void FinderTest::breadthFirstLevels() {
    QFETCH(QString, driveFolder);
    QFETCH(QString, directory);
    QFETCH(QString, prefix);
    test::TempTree tree;
    makeLevels(tree);
    test::useDrives("C=" + tree.path(driveFolder.toStdString()));

    TFindFile f;
    f.Recurse = true;
    f.Filter = "*.bak";
    f.Directory = directory.toStdString();
    Paths visited;
    f.OnNewPath = [&](TFindFile& sender, std::string path, bool&) {
        // On a mismatch QCOMPARE by default returns from this lambda only: the test is marked as
        // failed, but the walk goes on.
        QCOMPARE(&sender, &f);
        visited.push_back(path);
    };
    f.Execute();
    const std::string p = prefix.toStdString();
    // A\C\c.bak comes after B\d.bak because both folders of the first level are finished before
    // the second level starts. A depth-first walk would swap the two.
    QCOMPARE(f.Files(), prefixed(p, {"a.bak", "A\\b.bak", "B\\d.bak", "A\\C\\c.bak"}));
    QCOMPARE(visited, prefixed(p, {"", "A\\", "B\\", "A\\C\\"}));

    // The same finder runs again without recursion. The start folder is still announced to
    // OnNewPath, but A and B are neither visited nor searched.
    f.Recurse = false;
    visited.clear();
    f.Execute();
    QCOMPARE(f.Files(), prefixed(p, {"a.bak"}));
    QCOMPARE(visited, prefixed(p, {""}));
}

void FinderTest::attributeFilter_data() {
    QTest::addColumn<int>("attributes");
    QTest::addColumn<bool>("recurse");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("50: hidden, read-only, folder listed; links and special files not")
        << 50 << true << "*.bak"
        << QStringList{".x.bak", "r.bak", "z.bak", ".h\\h.bak", "z.bak\\in.bak"};
    QTest::newRow("39: folder not listed but searched; system entries listed")
        << 39 << true << "*.bak"
        << QStringList{".x.bak", "f.bak", "l.bak", "r.bak", "s.bak", ".h\\h.bak", "z.bak\\in.bak"};
    // The mask decides what is listed, not where the walk goes: .h and z.bak are left out
    // themselves, yet their contents are found.
    QTest::newRow("0: only plain files, hidden folder still searched")
        << 0 << true << "*.bak" << QStringList{"r.bak", ".h\\h.bak", "z.bak\\in.bak"};
    QTest::newRow("63: everything")
        << 63 << true << "*.bak"
        << QStringList{".x.bak", "f.bak", "l.bak", "r.bak", "s.bak", "z.bak", ".h\\h.bak", "z.bak\\in.bak"};
    QTest::newRow("50 without Recurse: no subfolder's matches")
        << 50 << false << "*.bak" << QStringList{".x.bak", "r.bak", "z.bak"};
    QTest::newRow("63 with *: never . or ..")
        << 63 << false << "*"
        << QStringList{".h", ".x.bak", "f.bak", "l.bak", "ld", "r.bak", "s.bak", "z.bak"};
    QTest::newRow("50 with *.*: never . or .., no link")
        << 50 << false << "*.*" << QStringList{".h", ".x.bak", "r.bak", "z.bak"};
}

void FinderTest::attributeFilter() {
    QFETCH(int, attributes);
    QFETCH(bool, recurse);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    test::TempTree tree;
    makeKinds(tree);
    test::useDrives("C=" + tree.root());

    TFindFile f;
    f.Attributes = TAttrOptions::FromBits(static_cast<std::uint8_t>(attributes));
    f.Recurse = recurse;
    f.Filter = filter.toStdString();
    f.Directory = "C:\\";
    f.Execute();
    // The mask is still readable after Execute returns, and it equals the finder's Attributes.
    QCOMPARE(AttrMask, attributes);
    QCOMPARE(f.Files(), prefixed("C:\\", expected));
}

void FinderTest::emptyDirectoryStillCallsEvents() {
    test::TempTree tree;
    makeLevels(tree);
    test::useDrives("C=" + tree.root());
    TFindFile f;
    f.Recurse = true;
    f.Directory = "C:\\root";
    // Fills the list first, so that the empty result below proves a reset and not just a fresh
    // object.
    f.Execute();
    QVERIFY(!f.Files().empty());

    Paths events;
    f.Directory.clear();
    f.BeforeExecute = [&](TFindFile&) { events.push_back("before:" + std::to_string(f.Files().size())); };
    f.AfterExecute = [&](TFindFile&) { events.push_back("after"); };
    f.OnNewPath = [&](TFindFile&, std::string p, bool&) { events.push_back("path:" + p); };
    f.Execute();
    // "before:0" shows the old results are gone before BeforeExecute runs. With an empty Directory
    // no folder is announced, yet AfterExecute still fires.
    QCOMPARE(events, (Paths{"before:0", "after"}));
    QVERIFY(f.Files().empty());
    QVERIFY(f.FileIdentities().empty());
}

void FinderTest::secondRunStartsEmpty() {
    test::TempTree tree;
    UseLevelsDrive(tree);
    TFindFile f = RootBakFinder();
    f.Execute();
    QCOMPARE(f.Files().size(), std::size_t{4});
    f.Filter = "*.txt";
    f.Execute();
    QCOMPARE(f.Files(), (Paths{"C:\\root\\A\\x.txt", "C:\\root\\A\\C\\c.txt"}));
    QCOMPARE(f.FileIdentities().size(), std::size_t{2});
    f.Filter = "*.none";
    f.Execute();
    QVERIFY(f.Files().empty());
    QVERIFY(f.FileIdentities().empty());
}

void FinderTest::abortOnRootSurvivesToNextRun() {
    test::TempTree tree;
    UseLevelsDrive(tree);
    TFindFile f = RootBakFinder();
    std::vector<bool> seen;
    // The abort argument arrives holding the flag's current value, so recording it before writing
    // shows what the previous run left behind.
    f.OnNewPath = [&](TFindFile&, std::string, bool& abort) {
        seen.push_back(abort);
        abort = true;
    };
    f.Execute();
    QVERIFY(f.Files().empty());
    QCOMPARE(seen, std::vector<bool>{false});
    QVERIFY(f.AbortFlag());

    // A handler that leaves the flag alone: the run still stops at its first folder.
    seen.clear();
    f.OnNewPath = [&](TFindFile&, std::string, bool& abort) { seen.push_back(abort); };
    f.Execute();
    // Execute does not reset the flag, so the true left by the first run stops this one before
    // even the start folder is searched.
    QVERIFY(f.Files().empty());
    QCOMPARE(seen, std::vector<bool>{true});

    // Without a handler nothing can clear it either.
    f.OnNewPath = nullptr;
    f.Execute();
    QVERIFY(f.Files().empty());

    // A handler that clears it lets the whole walk run.
    f.OnNewPath = [&](TFindFile&, std::string, bool& abort) { abort = false; };
    f.Execute();
    QCOMPARE(f.Files(), prefixed("C:\\root\\", {"a.bak", "A\\b.bak", "B\\d.bak", "A\\C\\c.bak"}));
    QVERIFY(!f.AbortFlag());
}

void FinderTest::abortOnThirdFolderKeepsFirstTwo() {
    test::TempTree tree;
    UseLevelsDrive(tree);
    TFindFile f = RootBakFinder();
    Paths visited;
    bool afterCalled = false;
    f.AfterExecute = [&](TFindFile&) { afterCalled = true; };
    f.OnNewPath = [&](TFindFile&, std::string p, bool& abort) {
        visited.push_back(p);
        // The handler runs before its folder is searched: the third call is for B, so B is visited
        // but B\d.bak is not listed, while the matches from the start folder and A stay.
        if (visited.size() == 3) abort = true;
    };
    f.Execute();
    QCOMPARE(visited, prefixed("C:\\root\\", {"", "A\\", "B\\"}));
    QCOMPARE(f.Files(), prefixed("C:\\root\\", {"a.bak", "A\\b.bak"}));
    QVERIFY(afterCalled);
}

void FinderTest::eventInputOrder() {
    test::TempTree tree;
    makeLevels(tree);
    tree.mkdir("root/A/dir.bak");
    test::useDrives("C=" + tree.root());
    TFindFile f;
    f.Recurse = false;
    f.Directory = "C:\\root";
    f.Filter = "*.bak";
    f.Attributes = TAttrOptions::FromBits(39);
    std::vector<int> masksSeen;
    f.BeforeExecute = [&](TFindFile& s) {
        s.Directory = "C:\\root\\A";          // read after this handler: takes effect
        s.Recurse = true;                      // likewise
        s.Attributes = TAttrOptions::FromBits(63);   // the mask was already taken: no effect this run
    };
    f.OnNewPath = [&](TFindFile&, std::string, bool&) { masksSeen.push_back(AttrMask); };
    f.Execute();
    QCOMPARE(f.Files(), prefixed("C:\\root\\A\\", {"b.bak", "C\\c.bak"}));
    // Three visits, to A, A\C and A\dir.bak, each see 39. The folder dir.bak is walked although
    // this mask does not list it.
    QCOMPARE(masksSeen, (std::vector<int>{39, 39, 39}));

    // The next run takes the new attributes: the folder dir.bak is now listed.
    masksSeen.clear();
    f.Execute();
    QCOMPARE(f.Files(), prefixed("C:\\root\\A\\", {"b.bak", "dir.bak", "C\\c.bak"}));
    QCOMPARE(masksSeen, (std::vector<int>{63, 63, 63}));
}

void FinderTest::filterReadAfreshPerFolder() {
    test::TempTree tree;
    UseLevelsDrive(tree);
    TFindFile f = RootBakFinder();
    const std::string folderB = "C:\\root\\B\\";
    f.OnNewPath = [&](TFindFile& s, std::string p, bool&) {
        if (p == folderB) s.Filter = "*.txt";
    };
    f.Execute();
    // The handler for B switches the filter before B is searched, so d.bak no longer matches, and
    // A\C, which comes later, yields c.txt instead of c.bak.
    QCOMPARE(f.Files(), prefixed("C:\\root\\", {"a.bak", "A\\b.bak", "A\\C\\c.txt"}));
    QCOMPARE(f.Filter, std::string("*.txt"));
}

void FinderTest::nestedRunReplacesSharedMask() {
    test::TempTree tree;
    makeKinds(tree);
    test::useDrives("C=" + tree.root());
    TFindFile inner;
    inner.Attributes = TAttrOptions::FromBits(39);
    inner.Directory = "C:\\.h";
    TFindFile outer;
    outer.Attributes = TAttrOptions::FromBits(50);
    outer.Directory = "C:\\";
    outer.Filter = "*.bak";
    // The inner run starts after the outer one has taken its mask of 50 but before its folder is
    // searched, so AttrMask is 39 by then. With 50 the outer list would hold z.bak and lack f.bak,
    // l.bak and s.bak.
    outer.OnNewPath = [&](TFindFile&, std::string, bool&) { inner.Execute(); };
    outer.Execute();
    // The inner run's mask (39) stays in force for the outer run's folder search.
    QCOMPARE(outer.Files(), prefixed("C:\\", {".x.bak", "f.bak", "l.bak", "r.bak", "s.bak"}));
    QCOMPARE(inner.Files(), (Paths{"C:\\.h\\h.bak"}));
}

void FinderTest::exceptionFromOnNewPathLeavesWithPathsSoFar() {
    test::TempTree tree;
    UseLevelsDrive(tree);
    TFindFile f = RootBakFinder();
    int calls = 0;
    bool afterCalled = false;
    f.AfterExecute = [&](TFindFile&) { afterCalled = true; };
    f.OnNewPath = [&](TFindFile&, std::string, bool&) {
        // The third call is for B, so the exception leaves Execute with the two matches already
        // found and one identity for each. AfterExecute is skipped.
        if (++calls == 3) throw std::runtime_error("stop here");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.Execute());
    QCOMPARE(f.Files(), prefixed("C:\\root\\", {"a.bak", "A\\b.bak"}));
    QCOMPARE(f.FileIdentities().size(), std::size_t{2});
    QVERIFY(!afterCalled);
    QVERIFY(!f.AbortFlag());

    // Nothing of the broken run is left behind for the next one.
    f.OnNewPath = nullptr;
    f.Execute();
    QCOMPARE(f.Files(), prefixed("C:\\root\\", {"a.bak", "A\\b.bak", "B\\d.bak", "A\\C\\c.bak"}));
    QVERIFY(afterCalled);
}

void FinderTest::unreadableFolderContributesNothing() {
    test::TempTree tree;
    makeLevels(tree);
    tree.chmod("root/A", 0);
    test::useDrives("C=" + tree.root());
    TFindFile f;
    f.Recurse = true;
    f.Directory = "C:\\root";
    f.Filter = "*.bak";
    const Paths expected = prefixed("C:\\root\\", {"a.bak", "B\\d.bak"});
    // Permission bits do not stop root, so the search has to run without privileges for mode 0 to
    // have an effect. The verdict comes back as a return code and is checked outside the callable.
    const int rc = test::runUnprivileged([&] {
        f.Execute();
        return f.Files() == expected ? 0 : 1;
    });
    // Access is restored before QCOMPARE, which by default returns on failure and would otherwise
    // leave the folder locked.
    tree.chmod("root/A", 0755);
    QCOMPARE(rc, 0);
}

void FinderTest::identitiesRecorded_data() {
    QTest::addColumn<bool>("recurse");
    QTest::newRow("tree walk") << true;
    QTest::newRow("one folder") << false;
}

void FinderTest::identitiesRecorded() {
    QFETCH(bool, recurse);
    test::TempTree tree;
    makeLevels(tree);
    tree.mkdir("root/A/dir.bak");
    // Without this file the non-recursive run on "C:\" would match nothing, and the check for a
    // non-empty list would fail.
    tree.touch("top.bak");
    test::useDrives("C=" + tree.root());
    TFindFile f;
    f.Recurse = recurse;
    f.Attributes = TAttrOptions::FromBits(50);
    f.Filter = "*.bak";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C:\\root\\A", "root/A/"}, {"C:\\", ""}};
    for (const auto& [directory, relPrefix] : cases) {
        f.Directory = directory;
        f.Execute();
        QVERIFY(!f.Files().empty());
        QCOMPARE(f.FileIdentities().size(), f.Files().size());
        const std::string winPrefix = directory.back() == '\\' ? directory : directory + "\\";
        for (std::size_t i = 0; i < f.Files().size(); ++i) {
            // Turns a reported path back into one below the drive root: "C:\root\A\C\c.bak" loses
            // "C:\root\A\", becomes "C/c.bak", and with relPrefix gives "root/A/C/c.bak", which
            // has four inodes.
            std::string rel = f.Files()[i].substr(winPrefix.size());
            for (char& c : rel)
                if (c == '\\') c = '/';
            const platform::EntryIdentity want = expectedIdentity(tree.root(), relPrefix + rel);
            const platform::EntryIdentity& got = f.FileIdentities()[i];
            QVERIFY2(got.device == want.device && got.inodes == want.inodes, f.Files()[i].c_str());
        }
    }
}

void FinderTest::setFilesCopiesIntoOwnList() {
    TFindFile f;
    const std::vector<std::string>* own = &f.Files();
    Paths given{"b", "a", "b"};
    f.SetFiles(given);
    given.clear();
    // SetFiles fills the existing list, so a reference taken earlier from Files stays good, and
    // clearing the caller's vector changes nothing. Order and the duplicate "b" are kept, and the
    // identity list grows to the same length without any search.
    QCOMPARE(&f.Files(), own);
    QCOMPARE(f.Files(), (Paths{"b", "a", "b"}));
    QCOMPARE(f.FileIdentities().size(), std::size_t{3});
}

// Provides a main without a GUI. The .moc include after it is needed because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FinderTest)
#include "finder_test.moc"
