#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/delete_command.h"
#include "commands/search_command.h"
#include "commands/window_state.h"
#include "platform/package_files.h"
#include "masks/mask_table.h"
#include "support/headless_window.h"
#include "support/hold.h"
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

// A search whose package lists cannot be read whole, then a deletion: 0 when the search listed
// nothing, said so in a message that names `file`, and the deletion found nothing to delete.
int FailingSearch(const std::string& file, bool ownHandlers) {
    Window win;
    if (ownHandlers) win.w.FindFile1.BeforeExecute = [](TFindFile&) {};
    std::string message;
    try {
        SearchTempFiles(win.w);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    if (message.find("«" + file + "»") == std::string::npos) return 1;
    if (rowsOf(win.w.results) != padded({}, 13)) return 2;
    if (win.w.Label3 != kSearchStopped || win.w.Label1 != "0") return 3;
    DeleteListedFiles(win.w);
    return rowsOf(win.w.results) == reportRows(0, 0, 0) ? 0 : 4;
}

// Runs the commands' end steps on this thread's event loop, as the window does.
class Owner : public QObject {
    Q_OBJECT
public:
    explicit Owner(CommandWorker& worker) : worker_(worker) {}
public slots:
    void commandEnded() { worker_.Finish(); }
private:
    CommandWorker& worker_;
};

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
    void packageFilesStayOnDisk_data();
    void packageFilesStayOnDisk();
    void searchNeedsWholeLists_data();
    void searchNeedsWholeLists();
    void stoppedWhileAListHangs();
    void rowsWithoutTheWindowAreTheWindowsRows();
    void searchFindsTheListsReadAhead();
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
    std::shared_ptr<platform::PackageFilesReading> ahead;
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
}

void PackageOwnedRowsTest::noDatabaseMarksNothing() {
    QFETCH(QString, setup);
    System system;
    if (setup == "missing") test::setEnv("DPKG_ADMINDIR", system.admin.path("none").c_str());
    if (setup == "empty") {
        QVERIFY(QFile::remove(QString::fromStdString(system.admin.path("info/libnss3:amd64.list"))));
        QVERIFY(QFile::remove(QString::fromStdString(system.admin.path("info/theme.list"))));
    }
    const test::SelfExec search({"search"});
    const int rc = test::runUnprivileged([&] { return search.exec(); });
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

void PackageOwnedRowsTest::packageFilesStayOnDisk_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("stay");   // in the tree
    QTest::addColumn<QStringList>("gone");
    QTest::newRow("a package folder moved and linked back (opt -> srv/opt)")
        << "moved" << QStringList{"c/srv/opt/app/x.bak"} << QStringList{"c/srv/opt/app/mine.bak"};
    QTest::newRow("the drive named through a link, listed where the link leads")
        << "drive-link" << QStringList{"real/x/app/x.bak"} << QStringList{"real/x/app/mine.bak"};
    QTest::newRow("the drive named through a link, listed through it")
        << "drive-link-listed" << QStringList{"real/x/app/x.bak"} << QStringList{"real/x/app/mine.bak"};
    QTest::newRow("a package's file that a diversion moved")
        << "diversion" << QStringList{"c/usr/bin/tool.old"} << QStringList{"c/usr/bin/mine.old"};
    QTest::newRow("a local diversion")
        << "local-diversion" << QStringList{"c/etc/x.conf.old"} << QStringList{"c/etc/mine.old"};
}

// The search lists each file, unmarked only when no package owns it; one press of the delete
// button then leaves every package's file on disk.
void PackageOwnedRowsTest::packageFilesStayOnDisk() {
    QFETCH(QString, setup);
    QFETCH(QStringList, stay);
    QFETCH(QStringList, gone);
    test::TempTree tree;
    test::TempTree admin;
    const std::string t = tree.root();
    std::string list = "/.\n";
    std::string drive = tree.path("c");
    if (setup == "moved") {
        tree.touch("c/srv/opt/app/x.bak", "package");
        tree.touch("c/srv/opt/app/mine.bak");
        tree.symlink("srv/opt", "c/opt");
        list += t + "/c\n" + t + "/c/opt\n" + t + "/c/opt/app\n" + t + "/c/opt/app/x.bak\n";
    } else if (setup == "drive-link" || setup == "drive-link-listed") {
        tree.touch("real/x/app/x.bak", "package");
        tree.touch("real/x/app/mine.bak");
        tree.symlink("real", "lnk");
        drive = tree.path("lnk/x");
        const std::string top = t + (setup == "drive-link" ? "/real" : "/lnk");
        list += top + "\n" + top + "/x\n" + top + "/x/app\n" + top + "/x/app/x.bak\n";
    } else if (setup == "diversion") {
        tree.touch("c/usr/bin/tool.old", "package");
        tree.touch("c/usr/bin/tool", "the diverting package's own");
        tree.touch("c/usr/bin/mine.old");
        list += t + "/c\n" + t + "/c/usr\n" + t + "/c/usr/bin\n" + t + "/c/usr/bin/tool\n";
        admin.touch("diversions", t + "/c/usr/bin/tool\n" + t + "/c/usr/bin/tool.old\ntool\n");
    } else if (setup == "local-diversion") {
        tree.touch("c/etc/x.conf.old", "package");
        tree.touch("c/etc/mine.old");
        list += t + "/c\n" + t + "/c/etc\n" + t + "/c/etc/x.conf\n";
        admin.touch("diversions", t + "/c/etc/x.conf\n" + t + "/c/etc/x.conf.old\n:\n");
    }
    admin.touch("info/pkg.list", list);
    test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    test::useDrives("C=" + drive);
    Window win;
    SearchTempFiles(win.w);
    DeleteListedFiles(win.w);
    for (const QString& rel : stay) QVERIFY2(tree.exists(rel.toStdString()), qPrintable(rel + " deleted"));
    for (const QString& rel : gone) QVERIFY2(!tree.exists(rel.toStdString()), qPrintable(rel + " still there"));
    const int kept = static_cast<int>(stay.size());
    const int deleted = static_cast<int>(gone.size());
    QCOMPARE(rowsOf(win.w.results), reportRows(kept + deleted, deleted, kept));
}

void PackageOwnedRowsTest::searchNeedsWholeLists_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("file");        // the file the message names, in the admin folder
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<bool>("ownHandlers");    // the finder has handlers: one run per mask on this thread
    QTest::newRow("a list that is a link to /dev/urandom") << "urandom" << "info/endless.list" << false << false;
    QTest::newRow("the same, a finder run per mask") << "urandom" << "info/endless.list" << false << true;
    QTest::newRow("a list larger than 64 MB") << "huge" << "info/huge.list" << false << false;
    QTest::newRow("a list nobody may read") << "closed" << "info/theme.list" << true << false;
    QTest::newRow("the info folder nobody may read") << "closed-info" << "info" << true << false;
    QTest::newRow("the diversions nobody may read") << "closed-diversions" << "diversions" << true << false;
    QTest::newRow("the set cannot grow") << "no-memory" << "" << false << false;
}

// A search whose package lists cannot be read whole lists nothing and says why; the deletion that
// follows has nothing to delete, and every file stays on disk.
void PackageOwnedRowsTest::searchNeedsWholeLists() {
    QFETCH(QString, setup);
    QFETCH(QString, file);
    QFETCH(bool, unprivileged);
    QFETCH(bool, ownHandlers);
    System system;
    const std::vector<std::string> before = system.drive.snapshot();
    if (setup == "urandom") system.admin.symlink("/dev/urandom", "info/endless.list");
    if (setup == "huge") {
        system.admin.touch("info/huge.list", "/srv/huge.tmp\n");
        QCOMPARE(::truncate(system.admin.path("info/huge.list").c_str(), off_t{65} << 20), 0);
    }
    if (setup == "closed") system.admin.chmod("info/theme.list", 0);
    if (setup == "closed-info") system.admin.chmod("info", 0);
    if (setup == "closed-diversions") system.admin.touch("diversions", "/a\n/a.real\np\n", 0);
    if (setup == "no-memory") platform::PackageFiles::LimitTableForTests(8);
    // The message names the file; when the set could not grow there is none to name.
    const std::string named = file.isEmpty() ? "" : system.admin.path(file.toStdString());
    int rc = 0;
    if (unprivileged) {
        const test::SelfExec child({"failing-search", named});
        rc = test::runUnprivileged([&] { return child.exec(); });
    } else if (named.empty()) {
        Window win;
        try {
            SearchTempFiles(win.w);
            rc = 5;
        } catch (const std::runtime_error& e) {
            rc = std::string(e.what()).find("не хватило памяти") == std::string::npos ? 6 : 0;
        }
        if (rowsOf(win.w.results) != padded({}, 13)) rc = 7;
    } else {
        rc = FailingSearch(named, ownHandlers);
    }
    platform::PackageFiles::LimitTableForTests(0);
    if (setup == "closed-info") system.admin.chmod("info", 0755);
    QCOMPARE(rc, 0);
    QCOMPARE(system.drive.snapshot(), before);
}

// A list whose read hangs (as on a hung network file system, held here by the read hook): the
// search waits for it, Escape ends the search at once with nothing listed, and closing does not
// wait for the read either.
void PackageOwnedRowsTest::stoppedWhileAListHangs() {
    System system;
    auto hold = std::make_shared<test::Hold>(1);
    platform::PackageFiles::SetBeforeReadForTests([hold] { hold->reach(); });
    {
        auto w = std::make_unique<WindowState>();
        Owner owner(w->worker);
        test::SetUpHeadless(*w, {1, 2, 5});
        w->worker.SetPoster([&owner] { QMetaObject::invokeMethod(&owner, "commandEnded", Qt::QueuedConnection); });
        SearchTempFiles(*w);
        QTRY_VERIFY(hold->reached());
        QVERIFY(w->Busy());
        QCOMPARE(w->Label3, std::string(kSearching));
        w->StopCommand();
        QTRY_VERIFY(!w->Busy());
        QCOMPARE(rowsOf(w->results), padded({}, 13));
        QCOMPARE(w->Label3, std::string(kSearchStopped));
        QCOMPARE(w->Label1, std::string("0"));

        // A second search, the read still hanging: closing stops it and does not wait for the read.
        SearchTempFiles(*w);
        QVERIFY(w->Busy());
        w.reset();
    }
    platform::PackageFiles::SetBeforeReadForTests({});
    hold->release();
    // Once the read ends, the lists are read as usual.
    Window win;
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), withMarks({1, 4, 5, 6}));
}

void PackageOwnedRowsTest::rowsWithoutTheWindowAreTheWindowsRows() {
    System system;
    Window win;
    SearchTempFiles(win.w);
    // The same search without a window: a group per ticked mask, in table order, that together
    // hold the window's rows, keep marks and identities, row for row.
    const DriveRows found =
        SearchDriveRows("C:\\", {MaskEntryOf(1), MaskEntryOf(2), MaskEntryOf(5)}, kWindowFinderAttributes);
    QVERIFY(found.packageFiles->Complete());
    const std::vector<PatternMatches>& groups = found.groups;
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

// The lists the window reads when it opens are read as its search reads them, so that the search
// finds them read: the very set, not a read of its own.
void PackageOwnedRowsTest::searchFindsTheListsReadAhead() {
    System system;
    const auto ahead = ReadPackageListsAhead();
    QVERIFY(ahead);
    const std::atomic<bool> notStopped{false};
    const std::shared_ptr<const platform::PackageFiles> read = ahead->Wait(notStopped);
    QVERIFY(read->Complete());
    const DriveRows found =
        SearchDriveRows("C:\\", {MaskEntryOf(1), MaskEntryOf(2), MaskEntryOf(5)}, kWindowFinderAttributes);
    QCOMPARE(found.packageFiles, read);
    Window win;
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), withMarks({1, 4, 5, 6}));
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "search") == 0)
        return SearchInChild();
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "failing-search") == 0)
        return FailingSearch(argv[3], false);
    QCoreApplication app(argc, argv);
    PackageOwnedRowsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "package_owned_rows_test.moc"
