/*
 * Checks how rows of a search result get the keep mark because a package database lists their
 * file. The tests build a folder tree, point drive letters at it, write a list of Linux paths into
 * a second tree and load that as a PackageFiles set. PackageOwnsRow then answers for one row,
 * while MarkPackageOwned marks a range of a ResultList or a vector of paths and returns how many
 * marks it added. Neither call is handed the drive letters, so test::useDrives has to set them
 * before a row is asked about.
 */
#include <QtTest>

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "platform/file_system.h"
#include "platform/package_files.h"
#include "search/package_marks.h"
#include "search/result_list.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::rowsOf;
using Rows = std::vector<std::string>;

namespace {

const std::string Mark(KeepMark);

// A name filter for LoadFrom, case-sensitive. The length check comes first because size() - 4
// would wrap round for a shorter name and substr would then throw.
bool chkNames(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".chk"; }

// A drive C: whose app/ folder holds one owned and one foreign file, and a database that lists the
// owned one (and, as dpkg does, its folders).
struct Fixture {
    test::TempTree drive;
    test::TempTree admin;
    std::shared_ptr<const platform::PackageFiles> owned;
    Fixture() {
        drive.touch("app/owned.chk");
        drive.touch("app/foreign.chk");
        // One absolute Linux path a line. foreign.chk is left out, and that alone makes it
        // foreign.
        admin.touch("info/app.list", drive.root() + "\n" + drive.path("app") + "\n" + drive.path("app/owned.chk") + "\n");
        // D: is the app folder of C:, so C:\app\owned.chk and D:\owned.chk are one file and lead
        // to the same listed path.
        test::useDrives("C=" + drive.root() + ";D=" + drive.path("app"));
        owned = platform::PackageFiles::LoadFrom(admin.root());
    }
};

}  // namespace

// Qt Test runs a slot once for each row of the table that the slot of the same name plus _data
// fills, so the two names have to change together.
class PackageMarksTest : public QObject {
    Q_OBJECT
private slots:
    void packageOwnsRow_data();
    void packageOwnsRow();
    void marksOwnedRowsInRange();
    void marksOwnedPathsBeforeTheyAreListed();
    void nothingOwnedChangesNothing();
    void failedReadMarksEveryRow();
    void driveRootNamedThroughALink_data();
    void driveRootNamedThroughALink();
    void theSameFileUnderAnotherPath_data();
    void theSameFileUnderAnotherPath();
    void aPackageFolderMountedElsewhere();
};

void PackageMarksTest::packageOwnsRow_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("owned");
    QTest::newRow("an owned file's drive path") << "C:\\app\\owned.chk" << true;
    QTest::newRow("a listed folder") << "C:\\app" << true;
    QTest::newRow("'/' as separator") << "C:/app/owned.chk" << true;
    QTest::newRow("'\\' and '/' mixed") << "C:\\app/owned.chk" << true;
    QTest::newRow("a lower-case drive letter") << "c:\\app\\owned.chk" << true;
    QTest::newRow("an empty name, as the Linux path drops it") << "C:\\app\\\\owned.chk" << true;
    QTest::newRow("a '.' name") << "C:\\.\\app\\owned.chk" << true;
    QTest::newRow("a separator at the end") << "C:\\app\\owned.chk\\" << true;
    QTest::newRow("another drive's root joined") << "D:\\owned.chk" << true;
    QTest::newRow("another drive, a foreign file") << "D:\\foreign.chk" << false;
    QTest::newRow("a drive root that a list names") << "D:\\" << true;
    // <drive> is a placeholder, because the temporary folder's name is known only at run time;
    // packageOwnsRow() puts it in.
    QTest::newRow("the form of a path on no drive") << "\\\\?\\unix<drive>\\app\\owned.chk" << true;
    QTest::newRow("a foreign file") << "C:\\app\\foreign.chk" << false;
    // A marked row answers false, in line with MarkPackageOwned(), which leaves such rows alone.
    QTest::newRow("an owned row already marked") << QString::fromStdString(Mark) + "C:\\app\\owned.chk" << false;
    QTest::newRow("an empty row") << "" << false;
    QTest::newRow("a drive that does not exist") << "Q:\\app\\owned.chk" << false;
    // Following the '..' would lead back to the owned file, yet a row with such a name counts as
    // unowned.
    QTest::newRow("a path with ..") << "C:\\app\\..\\app\\owned.chk" << false;
    QTest::newRow("not a path") << "app\\owned.chk" << false;
}

void PackageMarksTest::packageOwnsRow() {
    QFETCH(QString, row);
    QFETCH(bool, owned);
    Fixture f;
    row.replace("<drive>", QString::fromStdString(f.drive.root()).replace('/', '\\'));
    QCOMPARE(PackageOwnsRow(row.toStdString(), *f.owned), owned);
}

void PackageMarksTest::marksOwnedRowsInRange() {
    Fixture f;
    ResultList list;
    for (const char* row : {"C:\\app\\owned.chk", "C:\\app\\foreign.chk", "C:\\app\\owned.chk", "C:\\app",
                            "C:\\app\\owned.chk"})
        list.AppendPath(row);
    list.SetRowText(2, Mark + "C:\\app\\owned.chk");   // the user's own mark stays as it is
    std::vector<int> changed;
    list.rowChanged = [&changed](int row) { changed.push_back(row); };

    QCOMPARE(MarkPackageOwned(list, 1, 4, *f.owned), 1);   // rows 1..3: only the folder row is new
    QCOMPARE(changed, std::vector<int>{3});
    // The range is half open and RowCount() includes the empty row at the end, so this covers rows
    // 0..5. Row 1 is foreign, 2 and 3 are marked and 5 is empty, which leaves 0 and 4.
    QCOMPARE(MarkPackageOwned(list, 0, list.RowCount(), *f.owned), 2);
    const Rows expected{Mark + "C:\\app\\owned.chk", "C:\\app\\foreign.chk", Mark + "C:\\app\\owned.chk",
                        Mark + "C:\\app", Mark + "C:\\app\\owned.chk", ""};
    QCOMPARE(rowsOf(list), expected);
    QCOMPARE(MarkPackageOwned(list, -5, 100, *f.owned), 0);   // a second pass finds every owned row marked

    list.ToggleKeepMark(0);   // a press takes the mark off like any other
    QCOMPARE(list.RowText(0), std::string("C:\\app\\owned.chk"));
}

void PackageMarksTest::marksOwnedPathsBeforeTheyAreListed() {
    Fixture f;
    std::vector<std::string> paths{"C:\\app\\owned.chk", "C:\\app\\foreign.chk", Mark + "C:\\app\\owned.chk",
                                   "C:\\app", "D:\\owned.chk", ""};
    // Three new marks, on entries 0, 3 and 4. Entry 2 has its mark already and does not count,
    // entry 1 is foreign and entry 5 is empty.
    QCOMPARE(MarkPackageOwned(paths, *f.owned), 3);
    const Rows expected{Mark + "C:\\app\\owned.chk", "C:\\app\\foreign.chk", Mark + "C:\\app\\owned.chk",
                        Mark + "C:\\app", Mark + "D:\\owned.chk", ""};
    QCOMPARE(paths, expected);
    // Listed, they read as rows the user pressed: a press takes the mark off.
    ResultList list;
    list.AppendPaths(std::move(paths), {});
    list.ToggleKeepMark(0);
    QCOMPARE(list.RowText(0), std::string("C:\\app\\owned.chk"));
    // Starts at row 1 because row 0 has just lost its mark and would be marked and counted again.
    QCOMPARE(MarkPackageOwned(list, 1, list.RowCount(), *f.owned), 0);   // the rest are marked already

    // A database folder that is not there gives a set that owns nothing. This differs from a
    // failed read, after which every path that is not empty gets the mark.
    const auto none = platform::PackageFiles::LoadFrom(f.admin.path("missing"));
    std::vector<std::string> unowned{"C:\\app\\owned.chk"};
    QCOMPARE(MarkPackageOwned(unowned, *none), 0);
    QCOMPARE(unowned, std::vector<std::string>{"C:\\app\\owned.chk"});
}

void PackageMarksTest::nothingOwnedChangesNothing() {
    Fixture f;
    const auto none = platform::PackageFiles::LoadFrom(f.admin.path("missing"));
    ResultList list;
    list.AppendPath("C:\\app\\owned.chk");
    QCOMPARE(MarkPackageOwned(list, 0, list.RowCount(), *none), 0);
    QCOMPARE(rowsOf(list), (Rows{"C:\\app\\owned.chk", ""}));
}

void PackageMarksTest::failedReadMarksEveryRow() {
    Fixture f;
    // A device that never ends in place of a list: no read can reach its end, so the set comes out
    // incomplete.
    f.admin.symlink("/dev/urandom", "info/endless.list");
    const auto failed = platform::PackageFiles::LoadFrom(f.admin.root());
    QVERIFY(!failed->Complete());
    std::vector<std::string> paths{"C:\\app\\owned.chk", "C:\\app\\foreign.chk", ""};
    // With an incomplete set, a path that is not found may still belong to a package, so the
    // foreign file is marked too. The empty entry is not.
    QCOMPARE(MarkPackageOwned(paths, *failed), 2);
    QCOMPARE(paths, (Rows{Mark + "C:\\app\\owned.chk", Mark + "C:\\app\\foreign.chk", ""}));
}

void PackageMarksTest::driveRootNamedThroughALink_data() {
    QTest::addColumn<QString>("spelling");   // how the list names the drive's folder
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("owned");
    // real/x is the folder itself, lnk/x is the name the drive uses, and other/x goes through a
    // link that the drive's path never mentions.
    for (const char* spelling : {"real/x", "lnk/x", "other/x"}) {
        const QString s = QString::fromLatin1(spelling);
        QTest::addRow("listed as %s: the owned file", spelling) << s << "C:\\app\\owned.chk" << true;
        QTest::addRow("listed as %s: the listed folder", spelling) << s << "C:\\app" << true;
        QTest::addRow("listed as %s: a row with '/'", spelling) << s << "C:/app/owned.chk" << true;
        QTest::addRow("listed as %s: the foreign file", spelling) << s << "C:\\app\\foreign.chk" << false;
    }
}

// Drive C: is named through a link (C=<tree>/lnk/x, lnk -> real): its rows are found below the
// folder the link leads to, and the list may name that folder by any of its names.
void PackageMarksTest::driveRootNamedThroughALink() {
    QFETCH(QString, spelling);
    QFETCH(QString, row);
    QFETCH(bool, owned);
    test::TempTree tree;
    tree.touch("real/x/app/owned.chk");
    tree.touch("real/x/app/foreign.chk");
    tree.symlink("real", "lnk");
    tree.symlink(tree.path("real"), "other");
    const std::string top = spelling.section('/', 0, 0).toStdString();
    const std::string folder = tree.path(spelling.toStdString());
    test::TempTree admin;
    admin.touch("info/app.list", "/.\n" + tree.root() + "\n" + tree.path(top) + "\n" + folder + "\n" + folder +
                                     "/app\n" + folder + "/app/owned.chk\n");
    test::useDrives("C=" + tree.path("lnk/x"));
    const auto files = platform::PackageFiles::LoadFrom(admin.root());
    QVERIFY(files->Complete());
    // For the spelling real/x, the row C:\app\owned.chk leads to <tree>/lnk/x/app/owned.chk while
    // the list says <tree>/real/x/app/owned.chk. The two texts differ and agree only once the link
    // is resolved.
    QCOMPARE(PackageOwnsRow(row.toStdString(), *files), owned);
    std::vector<std::string> rows{row.toStdString()};
    QCOMPARE(MarkPackageOwned(rows, *files), owned ? 1 : 0);
}

void PackageMarksTest::theSameFileUnderAnotherPath_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("withIdentity");
    QTest::addColumn<bool>("forTheNames");   // the set read for the names that pass, else for every name
    QTest::addColumn<bool>("owned");
    QTest::newRow("another name of the package's file") << "C:\\alias\\owned.chk" << true << true << true;
    QTest::newRow("the same, without its identity") << "C:\\alias\\owned.chk" << false << true << false;
    // Same row and same identity as in the first case, but this set was loaded without a name
    // filter, and the identity then finds nothing.
    QTest::newRow("the same, the set read for every name") << "C:\\alias\\owned.chk" << true << false << false;
    QTest::newRow("another file beside it") << "C:\\alias\\other.chk" << true << true << false;
    QTest::newRow("the package's file itself") << "C:\\pkg\\owned.chk" << true << true << true;
}

// A file a package owns, found under a path no list names (here another name of it, a hard link):
// its row is owned by what it is, when the set was read for the names the search asks about.
void PackageMarksTest::theSameFileUnderAnotherPath() {
    QFETCH(QString, row);
    QFETCH(bool, withIdentity);
    QFETCH(bool, forTheNames);
    QFETCH(bool, owned);
    test::TempTree drive;
    drive.touch("pkg/owned.chk");
    drive.touch("alias/other.chk");
    // Both names now share one device and inode number. The folder alias has to exist by then, and
    // touching other.chk has made it.
    QCOMPARE(::link(drive.path("pkg/owned.chk").c_str(), drive.path("alias/owned.chk").c_str()), 0);
    test::TempTree admin;
    admin.touch("info/app.list", "/.\n" + drive.path("pkg") + "\n" + drive.path("pkg/owned.chk") + "\n");
    test::useDrives("C=" + drive.root());
    const auto files = forTheNames ? platform::PackageFiles::LoadFrom(admin.root(), nullptr, chkNames)
                                   : platform::PackageFiles::LoadFrom(admin.root());
    QVERIFY(files->Complete());
    // Holds one identity for each entry of rows below, at the same index. It is filled in even
    // when the case withholds it.
    std::vector<platform::EntryIdentity> ids(1);
    QCOMPARE(platform::IdentifyPath(row.toStdString(), ids[0]), platform::ERROR_SUCCESS);
    QCOMPARE(PackageOwnsRow(row.toStdString(), *files, withIdentity ? &ids[0] : nullptr), owned);
    std::vector<std::string> rows{row.toStdString()};
    QCOMPARE(MarkPackageOwned(rows, *files, withIdentity ? &ids : nullptr), owned ? 1 : 0);
}

// A package's folder mounted elsewhere (a bind mount), and that place a drive: the walk finds the
// package's file below the drive under a path no list names; it is owned all the same.
void PackageMarksTest::aPackageFolderMountedElsewhere() {
    if (!test::isRoot()) QSKIP("a bind mount needs root");
    test::TempTree tree;
    tree.touch("usr/share/app/owned.chk");
    tree.touch("usr/share/app/other.chk");
    tree.mkdir("mnt/app");
    test::TempTree admin;
    admin.touch("info/app.list", "/.\n" + tree.path("usr/share/app") + "\n" + tree.path("usr/share/app/owned.chk") + "\n");
    const auto files = platform::PackageFiles::LoadFrom(admin.root(), nullptr, chkNames);
    QVERIFY(files->Complete());
    // A child process does the mounting, so the mounts of the test process stay as they are. The
    // result comes back as a number: 77 when mounting is not possible, 3 for a row that could not
    // be identified, 1 for a wrong answer, 0 for success.
    const int rc = test::runInChild([&] {
        // A new namespace begins with a copy of the mounts, which may still pass changes on to the
        // parent's. Making them all private first keeps the bind mount below from spreading back.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        // A bind mount is no link: resolving mnt/app gives mnt/app again, so only the file's
        // identity shows that it is the package's.
        if (::mount(tree.path("usr/share/app").c_str(), tree.path("mnt/app").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 77;
        test::useDrives("D=" + tree.path("mnt/app"));
        int failed = 0;
        for (const auto& [row, owned] : {std::pair<std::string, bool>{"D:\\owned.chk", true}, {"D:\\other.chk", false}}) {
            platform::EntryIdentity id;
            if (platform::IdentifyPath(row, id) != platform::ERROR_SUCCESS) return 3;
            if (PackageOwnsRow(row, *files, &id) != owned) ++failed;
            if (PackageOwnsRow(row, *files)) ++failed;   // by its path alone it is no package's
        }
        return failed == 0 ? 0 : 1;
    });
    if (rc == 77) QSKIP("no private mount namespace here");
    QCOMPARE(rc, 0);
}

QTEST_GUILESS_MAIN(PackageMarksTest)
#include "package_marks_test.moc"
