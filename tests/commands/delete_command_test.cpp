/*
 * Each test builds a temporary folder tree, maps it as drive C:, and fills the result list, by a
 * search or by hand. DeleteListedFiles then runs over that list, and its outcome is read in two
 * places: the rows, which the deletion replaces with a report of counts, and the files left on
 * disk. The drive mapping has to be set before the search, and listed paths have to be read before
 * the deletion overwrites them. Tests of stale lists change the disk between search and deletion.
 */
#include <QtTest>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands/window_state.h"
#include "commands/delete_command.h"
#include "commands/search_command.h"
#include "support/headless_window.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::rowsOf;
using Rows = std::vector<std::string>;

namespace {

// The order is found, deleted, not deleted, and the last two add up to the first. Tests that fetch
// a column named report hide this function and have to call it as ::report.
Rows report(int found, int deleted, int notDeleted) { return test::reportRows(found, deleted, notDeleted); }

// Uses lstat, so a symbolic link is judged itself and not its target. A missing file gives 0, the
// same as a file of mode 0000, so compare the result only with modes other than zero.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777u;
}

// A window state searching drive C: with only *.tmp ticked; no settings are written.
struct Window : test::HeadlessWindow {
    // 3 is the box of *.tmp; fileListedTwice unticks the same index before it ticks others.
    Window() : HeadlessWindow{3} {}
    void search() { SearchTempFiles(w); }
};

}  // namespace

// Each test makes its own trees and its own list. The drive mapping is shared by the process, so
// every test sets it again before it uses drive paths.
class DeleteCommandTest : public QObject {
    Q_OBJECT
private slots:
    void marksDecideWhatIsDeleted_data();
    void marksDecideWhatIsDeleted();
    void reportBytesAndIndicator();
    void readOnlyAndHiddenFilesDeleted();
    void folderRowLeftStanding();
    void undeletableFileStaysAndCounts();
    void secondDeletionOverReport();
    void rowsThatAreNotDrivePathsNeverReachTheDisk();
    void folderSwappedForLinkLeavesOutsideAlone();
    void fileReplacedSinceSearchStays();
    void fileHeldOpenStays();
    void longListPassCompletes();
    void fileListedTwice_data();
    void fileListedTwice();
    void readOnlyFileThatStaysKeepsItsMode_data();
    void readOnlyFileThatStaysKeepsItsMode();
};

// The marked column holds row indexes. A mark means keep: with row 1 of three marked, the report
// is 3 found, 2 deleted, 1 not deleted.
void DeleteCommandTest::marksDecideWhatIsDeleted_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<QList<int>>("report");
    QTest::newRow("three paths, the second marked") << 3 << QList<int>{1} << QList<int>{3, 2, 1};
    QTest::newRow("every path marked") << 3 << QList<int>{0, 1, 2} << QList<int>{3, 0, 3};
    QTest::newRow("nothing listed") << 0 << QList<int>{} << QList<int>{0, 0, 0};
    // Fourteen paths outgrow the list's least height: the test expects 15 rows here, but 13 for
    // the data rows with no files or three.
    QTest::newRow("fourteen paths, none marked") << 14 << QList<int>{} << QList<int>{14, 14, 0};
}

void DeleteCommandTest::marksDecideWhatIsDeleted() {
    QFETCH(int, files);
    QFETCH(QList<int>, marked);
    QFETCH(QList<int>, report);
    test::TempTree tree;
    tree.touch("keep.txt", "not listed");
    // Starting at 10 gives every name two digits, f10 to f23 for fourteen files, so text order and
    // number order agree. The checks below rely on row i being file i.
    for (int i = 0; i < files; ++i) tree.touch("d/f" + std::to_string(10 + i) + ".tmp", "x");
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    // One row more than there are files, but at least 13: three files give 13 rows, fourteen give
    // 15.
    QCOMPARE(win.w.results.RowCount(), std::max(13, files + 1));
    for (int row : marked) PressResultRow(win.w, row);

    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), ::report(report[0], report[1], report[2]));
    // Checks both directions at once: a marked file has to be there still, and an unmarked one has
    // to be gone.
    for (int i = 0; i < files; ++i)
        QCOMPARE(tree.exists("d/f" + std::to_string(10 + i) + ".tmp"), marked.contains(i));
    QVERIFY(tree.exists("keep.txt"));
    // The folder stays even when the deletion empties it. With no files it was not created in the
    // first place, hence the exception.
    QVERIFY(tree.exists("d") || files == 0);
}

void DeleteCommandTest::reportBytesAndIndicator() {
    test::TempTree tree;
    tree.touch("a.tmp");
    test::useDrives("C=" + tree.root());
    Window win;
    SearchButtonPressed(win.w);
    win.search();
    DeleteListedFiles(win.w);
    // Spelt out here as raw bytes rather than through report(), so that this one test fixes the
    // wording of the report independently of the helper the others compare with.
    const QByteArrayList expected{
        "\xd0\x9e\xd1\x82\xd1\x87\xd0\xb5\xd1\x82 Kelvane",
        " ",
        "\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xbe\xd0\xb2 \xd0\xbd\xd0\xb0\xd0\xb9\xd0\xb4\xd0\xb5\xd0\xbd\xd0\xbe - 1",
        "\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xbe\xd0\xb2 \xd1\x83\xd0\xb4\xd0\xb0\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xbe - 1",
        "\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xbe\xd0\xb2 \xd0\xbd\xd0\xb5 \xd1\x83\xd0\xb4\xd0\xb0\xd0\xbb\xd1\x8f\xd0\xbb\xd0\xbe\xd1\x81\xd1\x8c - 0",
    };
    QByteArrayList got;
    for (const std::string& r : rowsOf(win.w.results)) got.append(QByteArray::fromStdString(r));
    QCOMPARE(got, expected);
    // Report rows carry no file identity, so a later deletion over them has no file to match.
    for (int r = 0; r < 5; ++r) QVERIFY(win.w.results.RowIdentity(r).empty());
    QVERIFY(!win.w.deleteEnabled);
    QCOMPARE(win.w.deleteCaption, CaptionColor::Red);
    QCOMPARE(win.w.Label1, std::string("1"));
    QCOMPARE(win.w.Label3, std::string("поиск окончен"));
    QVERIFY(!tree.exists("a.tmp"));
}

// On POSIX, removing a name needs write permission on the folder, not on the file, so modes 0444,
// 0400 and even 0000 should not keep a file from going. Names with a leading dot have to be both
// found and deleted.
void DeleteCommandTest::readOnlyAndHiddenFilesDeleted() {
    test::TempTree tree;
    tree.touch("ro.tmp", "r", 0444);
    tree.touch(".hidden.tmp", "h", 0644);
    tree.touch("sub/.both.tmp", "b", 0400);
    tree.touch("none.tmp", "n", 0000);
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    QCOMPARE(win.w.Label1, std::string("4"));
    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), report(4, 4, 0));
    QVERIFY(!tree.exists("ro.tmp"));
    QVERIFY(!tree.exists(".hidden.tmp"));
    QVERIFY(!tree.exists("sub/.both.tmp"));
    QVERIFY(!tree.exists("none.tmp"));
    QVERIFY(tree.exists("sub"));
}

// The mask matches folder names too, so folders get rows. They count as not deleted: of three rows
// only in.tmp goes, which gives 3, 1, 2. Even the empty folder stays, with its mode unchanged.
void DeleteCommandTest::folderRowLeftStanding() {
    test::TempTree tree;
    tree.touch("dir.tmp/inner.txt", "stays");
    tree.touch("dir.tmp/in.tmp");
    tree.mkdir("empty.tmp", 0555);
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    // The matches directly in a folder come before those in its subfolders, so empty.tmp precedes
    // dir.tmp\in.tmp.
    QCOMPARE(rowsOf(win.w.results)[0], std::string("C:\\dir.tmp"));
    QCOMPARE(rowsOf(win.w.results)[1], std::string("C:\\empty.tmp"));
    QCOMPARE(rowsOf(win.w.results)[2], std::string("C:\\dir.tmp\\in.tmp"));
    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), report(3, 1, 2));
    QCOMPARE(tree.read("dir.tmp/inner.txt"), std::string("stays"));
    QVERIFY(!tree.exists("dir.tmp/in.tmp"));
    QVERIFY(tree.exists("empty.tmp"));
    QCOMPARE(modeOf(tree.path("empty.tmp")), 0555u);
}

void DeleteCommandTest::undeletableFileStaysAndCounts() {
    test::TempTree tree;
    tree.touch("locked/x.tmp", "kept", 0644);
    tree.touch("free/y.tmp", "gone", 0644);
    tree.chmod("locked", 0555);
    // Write permission for everyone, because only the files change owner and the folder still
    // belongs to whoever runs the test.
    tree.chmod("free", 0777);
    // The user's own files: only the folder stands in the way.
    if (test::isRoot())
        for (const char* rel : {"locked/x.tmp", "free/y.tmp"}) QCOMPARE(::chown(tree.path(rel).c_str(), 65534, 65534), 0);
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    QCOMPARE(rowsOf(win.w.results)[0], std::string("C:\\free\\y.tmp"));
    QCOMPARE(rowsOf(win.w.results)[1], std::string("C:\\locked\\x.tmp"));

    const Rows expected = report(2, 1, 1);
    // The forked child starts no thread (tests/README.md): the deletion on one.
    win.w.hooks.deletionWorkers = 1;
    // The child works on its own copy of the window, so the list and the button have to be checked
    // inside it. Only the exit code comes back: 1 for wrong rows, 2 for a wrong button state.
    // Changes on disk are visible to the parent.
    const int rc = test::runUnprivileged([&] {
        DeleteListedFiles(win.w);
        if (rowsOf(win.w.results) != expected) return 1;
        if (win.w.deleteEnabled || win.w.deleteCaption != CaptionColor::Red) return 2;
        return 0;
    });
    QCOMPARE(rc, 0);
    QCOMPARE(tree.read("locked/x.tmp"), std::string("kept"));
    QVERIFY(!tree.exists("free/y.tmp"));
    tree.chmod("locked", 0755);
}

void DeleteCommandTest::secondDeletionOverReport() {
    test::TempTree tree;
    tree.touch("a.tmp");
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), report(1, 1, 0));

    // From the menu, over the unmarked report: report rows are no files.
    DeleteListedFiles(win.w);
    // The first report has five rows, and each counts as found and not deleted, hence 5, 0, 5.
    QCOMPARE(rowsOf(win.w.results), report(5, 0, 5));

    // Marked report rows count as kept.
    PressResultRow(win.w, 0);
    PressResultRow(win.w, 1);
    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), report(5, 0, 5));
    // The label still holds the count from the search; three deletions have not changed it.
    QCOMPARE(win.w.Label1, std::string("1"));
}

void DeleteCommandTest::rowsThatAreNotDrivePathsNeverReachTheDisk() {
    test::TempTree drive;
    test::TempTree outside;
    outside.touch("x.tmp", "outside");
    outside.touch("rel.tmp", "relative");
    test::useDrives("C=" + drive.root());
    const std::string unixForm = "\\\\?\\unix" + [&] {
        std::string p = outside.path("x.tmp");
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }();
    // Makes rel.tmp a name that would resolve if the row's text went to the system as it stands.
    QVERIFY(::chdir(outside.root().c_str()) == 0);
    WindowState w;
    w.maskClicked = [](WindowState&, const MaskEntry&) {};
    w.results.AppendPath(unixForm);
    w.results.AppendPath("rel.tmp");
    w.results.AppendPath("Q:\\x.tmp");   // no such drive
    DeleteListedFiles(w);
    // Leaves the folder before the comparisons, since a failing one returns from the test at once
    // and the process would stay there.
    QVERIFY(::chdir("/") == 0);
    QCOMPARE(rowsOf(w.results), report(3, 0, 3));
    QCOMPARE(outside.read("x.tmp"), std::string("outside"));
    QCOMPARE(outside.read("rel.tmp"), std::string("relative"));
}

void DeleteCommandTest::folderSwappedForLinkLeavesOutsideAlone() {
    test::TempTree drive;
    test::TempTree outside;
    drive.touch("sub/x.tmp", "listed");
    outside.touch("sub/x.tmp", "outside", 0444);
    outside.touch("sub/deeper/y.tmp", "outside too");
    test::useDrives("C=" + drive.root());
    Window win;
    win.search();
    QCOMPARE(rowsOf(win.w.results)[0], std::string("C:\\sub\\x.tmp"));

    // After the swap, C:\sub\x.tmp leads through a link to an existing file outside the drive. A
    // deletion that followed the link would remove that file.
    QVERIFY(::rename(drive.path("sub").c_str(), drive.path("moved").c_str()) == 0);
    drive.symlink(outside.path("sub"), "sub");
    const Rows before = outside.snapshot();
    DeleteListedFiles(win.w);
    QCOMPARE(outside.snapshot(), before);
    QCOMPARE(modeOf(outside.path("sub/x.tmp")), 0444u);
    // The listed file is not hunted down under its new path either, so the row counts as not
    // deleted.
    QCOMPARE(drive.read("moved/x.tmp"), std::string("listed"));
    QCOMPARE(rowsOf(win.w.results), report(1, 0, 1));
}

void DeleteCommandTest::fileReplacedSinceSearchStays() {
    test::TempTree tree;
    tree.touch("a/x.tmp", "old");
    tree.touch("b/y.tmp", "old");
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    QCOMPARE(win.w.Label1, std::string("2"));

    // a/x.tmp: another file under the same name, read-only. b: another folder under the same name.
    QVERIFY(::rename(tree.path("a/x.tmp").c_str(), tree.path("a/x.was").c_str()) == 0);
    // The old file lives on as x.was, so its inode number cannot be handed to the new one. The
    // same name is therefore certain to mean a different file.
    tree.touch("a/x.tmp", "new", 0444);
    QVERIFY(::rename(tree.path("b").c_str(), tree.path("b.was").c_str()) == 0);
    tree.touch("b/y.tmp", "new", 0444);
    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), report(2, 0, 2));
    QCOMPARE(tree.read("a/x.tmp"), std::string("new"));
    QCOMPARE(tree.read("b/y.tmp"), std::string("new"));
    // Not even made writable: nothing was touched.
    QCOMPARE(modeOf(tree.path("a/x.tmp")), 0444u);
    QCOMPARE(modeOf(tree.path("b/y.tmp")), 0444u);
}

void DeleteCommandTest::fileHeldOpenStays() {
    test::TempTree tree;
    tree.touch("open.tmp", "in use");
    tree.touch("shut.tmp", "free");
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    // Linux itself would let an open file be unlinked, so the refusal has to come from the
    // deletion's own check. A descriptor opened for reading in this same process is enough to
    // trigger it.
    const int fd = ::open(tree.path("open.tmp").c_str(), O_RDONLY);
    QVERIFY(fd >= 0);
    DeleteListedFiles(win.w);
    ::close(fd);
    QCOMPARE(rowsOf(win.w.results), report(2, 1, 1));
    QCOMPARE(tree.read("open.tmp"), std::string("in use"));
    QVERIFY(!tree.exists("shut.tmp"));
}

void DeleteCommandTest::longListPassCompletes() {
    test::TempTree tree;
    const int folders = 100;
    const int perFolder = 1000;
    for (int d = 0; d < folders; ++d) {
        tree.mkdir("d" + std::to_string(d));
        for (int f = 0; f < perFolder; ++f)
            tree.touch("d" + std::to_string(d) + "/f" + std::to_string(f) + ".tmp");
    }
    tree.touch("d7/keep.tmp", "kept");
    test::useDrives("C=" + tree.root());
    Window win;
    win.search();
    const int rows = folders * perFolder + 1;
    QCOMPARE(win.w.Label1, std::to_string(rows));
    // Finds the row by its text, so nothing is assumed about the order of the folders. It stays -1
    // if the path is not listed.
    int keepRow = -1;
    for (int r = 0; r < win.w.results.RowCount() && keepRow < 0; ++r)
        if (win.w.results.RowText(r) == "C:\\d7\\keep.tmp") keepRow = r;
    QVERIFY(keepRow >= 0);
    PressResultRow(win.w, keepRow);

    // The counter is running already and covers work before the deletion, so only the difference
    // is compared.
    const std::uint64_t stepsBefore = platform::ResolveStepsForTesting();
    DeleteListedFiles(win.w);
    const std::uint64_t steps = platform::ResolveStepsForTesting() - stepsBefore;
    QCOMPARE(rowsOf(win.w.results), report(rows, rows - 1, 1));
    // The rows of one folder follow each other: the drive root and each folder are opened once
    // (by whichever worker takes it). The count is the whole program's, and the package lists'
    // reader may walk a few folders meanwhile: the bound leaves room for that, and is still a
    // thousandth of a step per row.
    const std::uint64_t bound = 2 * folders + 20;
    // The bound is 2 * 100 + 20 = 220 steps for 100001 rows; opening the folder anew for each row
    // would go far past it.
    QVERIFY2(steps <= bound, (std::to_string(steps) + " > " + std::to_string(bound)).c_str());
    QCOMPARE(tree.read("d7/keep.tmp"), std::string("kept"));
    QVERIFY(!tree.exists("d0/f0.tmp"));
    QVERIFY(!tree.exists("d99/f999.tmp"));
}

// The file matches both masks, so each of its names is listed once per ticked box: two names under
// two boxes make four rows. A row whose name has already gone through its twin still counts as
// deleted.
void DeleteCommandTest::fileListedTwice_data() {
    QTest::addColumn<QList<int>>("boxes");
    QTest::addColumn<bool>("hardLink");   // b/x.~~~ is a second name of a/x.~~~
    QTest::addColumn<bool>("held");       // a process holds the file open
    QTest::addColumn<QList<int>>("report");
    QTest::newRow("one file under *.~~* and *.??~: deleted twice over")
        << QList<int>{4, 7} << false << false << QList<int>{2, 2, 0};
    QTest::newRow("one file under two masks, held open: kept twice")
        << QList<int>{4, 7} << false << true << QList<int>{2, 0, 2};
    QTest::newRow("two names of one file: both go") << QList<int>{4} << true << false << QList<int>{2, 2, 0};
    QTest::newRow("two names of one file under two masks: four rows, both names go")
        << QList<int>{4, 7} << true << false << QList<int>{4, 4, 0};
}

void DeleteCommandTest::fileListedTwice() {
    QFETCH(QList<int>, boxes);
    QFETCH(bool, hardLink);
    QFETCH(bool, held);
    QFETCH(QList<int>, report);
    test::TempTree tree;
    tree.touch("a/x.~~~", "once");
    tree.touch("a/other.txt", "not listed");
    if (hardLink) {
        tree.mkdir("b");
        // Both names share one inode and so look like the same file. Each still has to be removed
        // by its own path.
        QCOMPARE(::link(tree.path("a/x.~~~").c_str(), tree.path("b/x.~~~").c_str()), 0);
    }
    test::useDrives("C=" + tree.root());
    Window win;
    win.w.SetTicked(3, false);
    for (int box : boxes) win.w.SetTicked(box, true);
    win.search();
    // The label counts rows, not distinct files: one file under two masks shows 2.
    QCOMPARE(win.w.Label1, std::to_string(report[0]));
    const int fd = held ? ::open(tree.path("a/x.~~~").c_str(), O_RDONLY) : -1;
    DeleteListedFiles(win.w);
    if (fd >= 0) ::close(fd);
    QCOMPARE(rowsOf(win.w.results), ::report(report[0], report[1], report[2]));
    // Only the held file survives. No data row combines held with a second name, so b/x.~~~ has to
    // be absent in every case.
    QCOMPARE(tree.exists("a/x.~~~"), held);
    QVERIFY(!tree.exists("b/x.~~~"));
    QCOMPARE(tree.read("a/other.txt"), std::string("not listed"));
}

void DeleteCommandTest::readOnlyFileThatStaysKeepsItsMode_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("gone");
    // A mode belongs to the file and not to one of its names. If the deletion made the file
    // writable first, the change would show on the name that remains outside.
    QTest::newRow("a second name outside the drive keeps its mode") << "outside name" << true;
    QTest::newRow("held open: stays, read-only") << "held" << false;
    QTest::newRow("in a folder the user may not write: stays, read-only") << "locked folder" << false;
}

void DeleteCommandTest::readOnlyFileThatStaysKeepsItsMode() {
    QFETCH(QString, fixture);
    QFETCH(bool, gone);
    test::TempTree drive;
    test::TempTree outside;
    drive.touch("sub/ro.tmp", "read-only", 0444);
    if (fixture == "outside name")
        QCOMPARE(::link(drive.path("sub/ro.tmp").c_str(), outside.path("ro.txt").c_str()), 0);
    // The unprivileged user's own file, so that only the folder stands in the way.
    if (fixture == "locked folder" && test::isRoot())
        QCOMPARE(::chown(drive.path("sub/ro.tmp").c_str(), 65534, 65534), 0);
    if (fixture == "locked folder") drive.chmod("sub", 0555);
    test::useDrives("C=" + drive.root());
    Window win;
    win.search();
    QCOMPARE(win.w.Label1, std::string("1"));

    // The only listed row is either deleted or kept, so the report follows from the gone column.
    const Rows expected = gone ? report(1, 1, 0) : report(1, 0, 1);
    if (fixture == "locked folder") {
        // The forked child starts no thread (tests/README.md): the deletion on one.
        win.w.hooks.deletionWorkers = 1;
        const int rc = test::runUnprivileged([&] {
            DeleteListedFiles(win.w);
            return rowsOf(win.w.results) == expected ? 0 : 1;
        });
        QCOMPARE(rc, 0);
    } else {
        const int fd = fixture == "held" ? ::open(drive.path("sub/ro.tmp").c_str(), O_RDONLY) : -1;
        DeleteListedFiles(win.w);
        if (fd >= 0) ::close(fd);
        QCOMPARE(rowsOf(win.w.results), expected);
    }
    QCOMPARE(drive.exists("sub/ro.tmp"), !gone);
    // A file that could not be deleted has to be left exactly as read-only as it was found.
    if (!gone) QCOMPARE(modeOf(drive.path("sub/ro.tmp")), 0444u);
    if (fixture == "outside name") {
        QCOMPARE(modeOf(outside.path("ro.txt")), 0444u);
        QCOMPARE(outside.read("ro.txt"), std::string("read-only"));
    }
    // Restores write permission on the folder, without which an ordinary user could not remove the
    // file in it.
    drive.chmod("sub", 0755);
}

// Runs the slots without a display. The generated moc file has to be included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DeleteCommandTest)
#include "delete_command_test.moc"
