#include <QtTest>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "commands/delete_command.h"
#include "commands/search_command.h"
#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "support/headless_window.h"
#include "support/rows.h"
#include "support/self_exec.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::padded;
using kelvane::test::reportRows;
using kelvane::test::rowsOf;
using Rows = std::vector<std::string>;

namespace {

const std::string Mark(KeepMark);

// Drive C: with package files and the user's own files matching *.bak, *.old and *.chk, and a dpkg
// admin folder whose lists name the package files: libfreebl3.chk (one package), libsoftokn3.chk
// (both packages), the folder backup.bak and desk.xbm.old (the theme package).
struct System {
    test::TempTree drive;
    test::TempTree admin;
    System() {
        drive.touch("top.bak");
        drive.touch("home/notes.old");
        drive.touch("usr/lib/nss/libfreebl3.chk", "nss");
        drive.touch("usr/lib/nss/libsoftokn3.chk", "nss");
        drive.touch("usr/lib/nss/local.chk");
        drive.touch("usr/share/themes/desk.xbm.old", "theme");
        drive.touch("usr/share/themes/backup.bak/inner.bak");
        admin.touch("info/libnss3:amd64.list",
                    list({"", "/usr", "/usr/lib", "/usr/lib/nss", "/usr/lib/nss/libfreebl3.chk",
                          "/usr/lib/nss/libsoftokn3.chk"}));
        admin.touch("info/theme.list",
                    list({"", "/usr", "/usr/share", "/usr/share/themes", "/usr/share/themes/backup.bak",
                          "/usr/share/themes/desk.xbm.old", "/usr/lib/nss/libsoftokn3.chk"}));
        admin.touch("status", "Package: theme\n");
        test::useDrives("C=" + drive.root());
        test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    }
    std::string list(std::initializer_list<const char*> paths) const {
        std::string text = "/.\n";
        for (const char* p : paths) text += drive.root() + p + "\n";
        return text;
    }
};

// The rows of a search with *.bak, *.old and *.chk ticked, in list order.
const Rows Paths{"C:\\top.bak",
                 "C:\\usr\\share\\themes\\backup.bak",
                 "C:\\usr\\share\\themes\\backup.bak\\inner.bak",
                 "C:\\home\\notes.old",
                 "C:\\usr\\share\\themes\\desk.xbm.old",
                 "C:\\usr\\lib\\nss\\libfreebl3.chk",
                 "C:\\usr\\lib\\nss\\libsoftokn3.chk",
                 "C:\\usr\\lib\\nss\\local.chk"};

Rows withMarks(const std::vector<int>& marked) {
    Rows rows = Paths;
    for (int r : marked) rows[static_cast<std::size_t>(r)] = Mark + rows[static_cast<std::size_t>(r)];
    return padded(rows, 13);
}

// A window state searching drive C: with *.bak, *.old and *.chk ticked; no settings are written.
struct Window : test::HeadlessWindow {
    Window() : HeadlessWindow{1, 2, 5} {}
};

// Run by a forked child that starts this program afresh (test::SelfExec), so that the search's
// threads run in a process of their own: 0 when a search marks no row.
int SearchInChild() {
    Window win;
    SearchTempFiles(win.w);
    return rowsOf(win.w.results) == withMarks({}) && win.w.Label1 == "8" ? 0 : 1;
}

}  // namespace

class PackageOwnedRowsTest : public QObject {
    Q_OBJECT
private slots:
    void ownedRowsStartKept_data();
    void ownedRowsStartKept();
    void deletionKeepsOwnedRowsUntilPressed_data();
    void deletionKeepsOwnedRowsUntilPressed();
    void noDatabaseMarksNothing_data();
    void noDatabaseMarksNothing();
    void nextSearchFollowsTheDatabase();
    void rowsWithoutTheWindowAreTheWindowsRows();
};

void PackageOwnedRowsTest::ownedRowsStartKept_data() {
    QTest::addColumn<bool>("ownHandlers");   // the finder has handlers: one run per mask on this thread
    QTest::addColumn<bool>("readAhead");     // the lists are being read ahead, as when the window opens
    QTest::newRow("one walk for every mask") << false << false;
    QTest::newRow("a finder run per mask") << true << false;
    QTest::newRow("the lists read ahead while the search starts") << false << true;
}

void PackageOwnedRowsTest::ownedRowsStartKept() {
    QFETCH(bool, ownHandlers);
    QFETCH(bool, readAhead);
    System system;
    Window win;
    int runs = 0;
    if (ownHandlers) win.w.FindFile1.BeforeExecute = [&runs](TFindFile&) { ++runs; };
    std::future<void> ahead;
    if (readAhead) ahead = ReadPackageListsAhead();
    SearchTempFiles(win.w);
    QCOMPARE(runs, ownHandlers ? 3 : 0);
    QCOMPARE(rowsOf(win.w.results), withMarks({1, 4, 5, 6}));
    QCOMPARE(win.w.Label1, std::string("8"));
    QCOMPARE(win.w.Label3, std::string("поиск окончен"));
}

void PackageOwnedRowsTest::deletionKeepsOwnedRowsUntilPressed_data() {
    QTest::addColumn<QList<int>>("pressed");
    QTest::addColumn<QList<int>>("counts");      // found, deleted, not deleted
    QTest::addColumn<QStringList>("gone");
    const QStringList foreign{"top.bak", "usr/share/themes/backup.bak/inner.bak", "home/notes.old", "usr/lib/nss/local.chk"};
    QTest::newRow("no press: the package files stay") << QList<int>{} << QList<int>{8, 4, 4} << foreign;
    QTest::newRow("an owned file pressed: deleted")
        << QList<int>{5} << QList<int>{8, 5, 3} << foreign + QStringList{"usr/lib/nss/libfreebl3.chk"};
    QTest::newRow("a foreign file pressed: kept")
        << QList<int>{0} << QList<int>{8, 3, 5}
        << QStringList{"usr/share/themes/backup.bak/inner.bak", "home/notes.old", "usr/lib/nss/local.chk"};
    QTest::newRow("the owned folder pressed: a folder stands anyway")
        << QList<int>{1} << QList<int>{8, 4, 4} << foreign;
    QTest::newRow("an owned file pressed twice: kept") << QList<int>{6, 6} << QList<int>{8, 4, 4} << foreign;
}

void PackageOwnedRowsTest::deletionKeepsOwnedRowsUntilPressed() {
    QFETCH(QList<int>, pressed);
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, gone);
    System system;
    Window win;
    SearchTempFiles(win.w);
    for (int row : pressed) PressResultRow(win.w, row);
    DeleteListedFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), reportRows(counts[0], counts[1], counts[2]));
    const QStringList all{"top.bak", "usr/share/themes/backup.bak", "usr/share/themes/backup.bak/inner.bak",
                          "home/notes.old", "usr/share/themes/desk.xbm.old", "usr/lib/nss/libfreebl3.chk",
                          "usr/lib/nss/libsoftokn3.chk", "usr/lib/nss/local.chk"};
    for (const QString& rel : all) {
        if (system.drive.exists(rel.toStdString()) == gone.contains(rel))
            QFAIL(qPrintable(rel + (gone.contains(rel) ? " still there" : " deleted")));
    }
}

void PackageOwnedRowsTest::noDatabaseMarksNothing_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("no admin folder") << "missing";
    QTest::newRow("no lists") << "empty";
    QTest::newRow("info folder unreadable") << "unreadable";
}

void PackageOwnedRowsTest::noDatabaseMarksNothing() {
    QFETCH(QString, setup);
    System system;
    if (setup == "missing") test::setEnv("DPKG_ADMINDIR", system.admin.path("none").c_str());
    if (setup == "empty") {
        QVERIFY(QFile::remove(QString::fromStdString(system.admin.path("info/libnss3:amd64.list"))));
        QVERIFY(QFile::remove(QString::fromStdString(system.admin.path("info/theme.list"))));
    }
    if (setup == "unreadable") system.admin.chmod("info", 0);
    const test::SelfExec search({"search"});
    const int rc = test::runUnprivileged([&] { return search.exec(); });
    if (setup == "unreadable") system.admin.chmod("info", 0755);
    QCOMPARE(rc, 0);
}

void PackageOwnedRowsTest::nextSearchFollowsTheDatabase() {
    System system;
    Window win;
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), withMarks({1, 4, 5, 6}));
    // The theme is removed: its files are the user's now, but libsoftokn3.chk still has a package.
    QVERIFY(QFile::remove(QString::fromStdString(system.admin.path("info/theme.list"))));
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), withMarks({5, 6}));
    system.admin.touch("info/theme.list", system.list({"/usr/share/themes/desk.xbm.old"}));
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), withMarks({4, 5, 6}));
}

void PackageOwnedRowsTest::rowsWithoutTheWindowAreTheWindowsRows() {
    System system;
    Window win;
    SearchTempFiles(win.w);
    // The same search without a window: a group per ticked mask, in table order, that together
    // hold the window's rows, keep marks and identities, row for row.
    const std::vector<PatternMatches> groups =
        SearchDriveRows("C:\\", {MaskEntryOf(1), MaskEntryOf(2), MaskEntryOf(5)}, kWindowFinderAttributes);
    QCOMPARE(groups.size(), std::size_t(3));
    Rows rows;
    int row = 0;
    for (const PatternMatches& group : groups) {
        QCOMPARE(group.identities.size(), group.files.size());
        for (std::size_t i = 0; i < group.files.size(); ++i, ++row) {
            rows.push_back(group.files[i]);
            QVERIFY(!group.identities[i].empty());
            QVERIFY(group.identities[i].inodes == win.w.results.RowIdentity(row).inodes);
            QCOMPARE(group.identities[i].device, win.w.results.RowIdentity(row).device);
            QCOMPARE(group.identities[i].birth, win.w.results.RowIdentity(row).birth);
        }
    }
    QCOMPARE(groups[0].files.size(), std::size_t(3));   // *.bak
    QCOMPARE(groups[1].files.size(), std::size_t(2));   // *.old
    QCOMPARE(padded(rows, 13), rowsOf(win.w.results));
    QCOMPARE(padded(rows, 13), withMarks({1, 4, 5, 6}));
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "search") == 0)
        return SearchInChild();
    QCoreApplication app(argc, argv);
    PackageOwnedRowsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "package_owned_rows_test.moc"
