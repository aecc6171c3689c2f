#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/package_files.h"
#include "support/hold.h"
#include "support/self_exec.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using kelvane::platform::PackageFiles;
using kelvane::platform::PackageFilesReading;
using Fault = PackageFiles::Fault;

namespace {

// dpkg's admin folder with one file list per package and a few files that are not lists.
void makeDatabase(kelvane::test::TempTree& admin) {
    admin.touch("info/a.list", "/.\n/srv\n/srv/app\n/srv/app/x.chk\n/srv/app/dir.bak\n/srv/app/with space.old\n");
    admin.touch("info/b:amd64.list", "/srv\n/srv/app\n/srv/app/x.chk\n/srv/shared.tmp");   // no newline at the end
    admin.touch("info/empty.list", "");
    admin.touch("info/a.md5sums", "0123456789abcdef  srv/app/sum.tmp\n/srv/app/sum.tmp\n");
    admin.touch("info/c.list-new", "/srv/app/new.tmp\n");
    admin.mkdir("info/dir.list");
    admin.mkfifo("info/fifo.list");   // read, it would block
    admin.touch("status", "Package: a\n");
}

// "%1" in text replaced by root.
std::string at(const QString& text, const std::string& root) {
    return QString(text).replace(QLatin1String("%1"), QString::fromStdString(root)).toStdString();
}

// The lines of a list, "%1" replaced by root.
std::string listOf(const QStringList& lines, const std::string& root) {
    std::string text = "/.\n";
    for (const QString& line : lines) text += at(line, root) + "\n";
    return text;
}

// The names a caller asks about in these tests when it gives a names function: those ending in
// ".bak" or ".chk".
bool bakNames(std::string_view name) {
    const std::string_view end = name.substr(name.size() < 4 ? 0 : name.size() - 4);
    return end == ".bak" || end == ".chk";
}

bool tmpNames(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".tmp"; }

// Counts the pieces of lists read while it lives, and sends the sets kept between runs to a folder
// of its own; a new run is a call after PackageFiles::ForgetForTests().
struct KeptRuns {
    kelvane::test::TempTree cache;
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    QByteArray before = qgetenv("XDG_CACHE_HOME");
    KeptRuns() {
        kelvane::test::setEnv("XDG_CACHE_HOME", cache.root().c_str());
        PackageFiles::SetBeforeReadForTests([reads = reads] { ++*reads; });
    }
    ~KeptRuns() {
        kelvane::test::setEnv("XDG_CACHE_HOME", before.isNull() ? nullptr : before.constData());
        PackageFiles::SetBeforeReadForTests({});
        PackageFiles::ForgetForTests();
    }
    // A new run's read: how many pieces of lists it read.
    int run(const std::string& admin, PackageFiles::NameFilter names, std::shared_ptr<const PackageFiles>& files) {
        PackageFiles::ForgetForTests();
        *reads = 0;
        files = PackageFiles::LoadFrom(admin, nullptr, names);
        return reads->load();
    }
};

// Undoes a test's limit on the set's size, also when the test fails.
struct TableLimit {
    explicit TableLimit(std::size_t count) { PackageFiles::LimitTableForTests(count); }
    ~TableLimit() { PackageFiles::LimitTableForTests(0); }
};

// A read hook that holds the reading thread at its first piece until released, as a read on a
// hung network file system holds it. The hook keeps the hold alive for as long as a read uses it.
struct HeldReads {
    std::shared_ptr<kelvane::test::Hold> hold = std::make_shared<kelvane::test::Hold>(1);
    HeldReads() {
        PackageFiles::SetBeforeReadForTests([hold = hold] { hold->reach(); });
    }
    ~HeldReads() {
        PackageFiles::SetBeforeReadForTests({});
        hold->release();
    }
};

// Run by a forked child that starts this program afresh: a read of the lists that never ends is
// under way when main returns; the process must end all the same.
int ExitWhileAReadHangs() {
    std::atomic<bool> entered{false};
    PackageFiles::SetBeforeReadForTests([&entered] {
        entered = true;
        for (;;) ::pause();
    });
    const auto reading = PackageFilesReading::Start();
    if (!reading) return 3;
    for (int i = 0; i < 3000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return entered ? 0 : 4;
}

}  // namespace

class PackageFilesTest : public QObject {
    Q_OBJECT
private slots:
    void ownsListedPaths_data();
    void ownsListedPaths();
    void pathListedByTwoPackagesCountsOnce();
    void oneLongListFillsTheSet();
    void noDatabaseOwnsNothing_data();
    void noDatabaseOwnsNothing();
    void failedReadOwnsEverything_data();
    void failedReadOwnsEverything();
    void failedReadIsReadAgain();
    void keptUntilTheListsChange();
    void pathsCountUnderTheFoldersLinksLeadTo_data();
    void pathsCountUnderTheFoldersLinksLeadTo();
    void pathsCountUnderTheFoldersLinksLeadToForTheNamesAsked_data();
    void pathsCountUnderTheFoldersLinksLeadToForTheNamesAsked();
    void onlyFoldersAboveTheNamesAskedAreLookedAt_data();
    void onlyFoldersAboveTheNamesAskedAreLookedAt();
    void resolvedFolder();
    void diversionsOwnWhereTheFileWent_data();
    void diversionsOwnWhereTheFileWent();
    void stopEndsARead();
    void readingIsNeverWaitedFor();
    void programEndsWhileAReadHangs();
    void adminDirFromEnvironment_data();
    void adminDirFromEnvironment();
    void concurrentLoadsShareOneRead();
    void keptBetweenRuns_data();
    void keptBetweenRuns();
    void keptSetLooksAtItsFoldersAfresh();
    void nothingKeptFromAFailedRead();
};

void PackageFilesTest::ownsListedPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("owned");
    QTest::newRow("a file of one package") << "/srv/app/with space.old" << true;
    QTest::newRow("a folder a list names") << "/srv/app/dir.bak" << true;
    QTest::newRow("the last line of a list without a newline") << "/srv/shared.tmp" << true;
    QTest::newRow("a folder every list names") << "/srv/app" << true;
    QTest::newRow("a file in a listed folder, not itself listed") << "/srv/app/other.chk" << false;
    QTest::newRow("a prefix of a listed path") << "/srv/app/x" << false;
    QTest::newRow("a listed path with more after it") << "/srv/app/x.chk2" << false;
    QTest::newRow("names are case-sensitive") << "/srv/app/X.CHK" << false;
    QTest::newRow("a path a checksum file names") << "/srv/app/sum.tmp" << false;
    QTest::newRow("a path a half-written list names") << "/srv/app/new.tmp" << false;
    QTest::newRow("the empty path") << "" << false;
}

void PackageFilesTest::ownsListedPaths() {
    QFETCH(QString, path);
    QFETCH(bool, owned);
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    kelvane::test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    const auto files = PackageFiles::Load();
    QCOMPARE(files->Owns(path.toStdString()), owned);
}

void PackageFilesTest::pathListedByTwoPackagesCountsOnce() {
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    const auto files = PackageFiles::LoadFrom(admin.root());
    QVERIFY(files->Owns("/srv/app/x.chk"));
    // "/.", "/srv", "/srv/app", "/srv/app/x.chk", "/srv/app/dir.bak", "/srv/app/with space.old", "/srv/shared.tmp"
    QCOMPARE(files->Size(), std::size_t{7});
}

void PackageFilesTest::oneLongListFillsTheSet() {
    kelvane::test::TempTree admin;
    std::string list;
    for (int i = 0; i < 5000; ++i) list += "/srv/long/f" + std::to_string(i) + ".tmp\n";
    admin.touch("info/long.list", list);
    const auto files = PackageFiles::LoadFrom(admin.root());
    QCOMPARE(files->Size(), std::size_t{5000});
    for (int i : {0, 1, 2499, 4999}) QVERIFY(files->Owns("/srv/long/f" + std::to_string(i) + ".tmp"));
    QVERIFY(!files->Owns("/srv/long/f5000.tmp"));
}

void PackageFilesTest::noDatabaseOwnsNothing_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("no admin folder") << "missing";
    QTest::newRow("no info folder") << "no-info";
    QTest::newRow("no lists") << "empty";
    QTest::newRow("only empty lists") << "empty-lists";
    QTest::newRow("only diversions, empty") << "empty-diversions";
}

void PackageFilesTest::noDatabaseOwnsNothing() {
    QFETCH(QString, setup);
    kelvane::test::TempTree admin;
    std::string dir = admin.root();
    if (setup == "missing") dir += "/none";
    if (setup == "no-info") admin.touch("status");
    if (setup == "empty") admin.mkdir("info");
    if (setup == "empty-lists") {
        admin.touch("info/a.list");
        admin.touch("info/b.list", "\n\n");
    }
    if (setup == "empty-diversions") {
        admin.mkdir("info");
        admin.touch("diversions");
    }
    kelvane::test::setEnv("DPKG_ADMINDIR", dir.c_str());
    const auto files = PackageFiles::Load();
    QVERIFY(files);
    QVERIFY(files->Complete());
    QVERIFY(files->Empty());
    QVERIFY(!files->Owns("/srv/app/x.chk"));
    QVERIFY(!files->Owns("/srv"));
}

void PackageFilesTest::failedReadOwnsEverything_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("unprivileged");   // the reader may not read what root could
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("faultPath");   // relative to the admin folder
    const auto row = [](const char* name, const char* setup, bool unprivileged, Fault fault, const char* path) {
        QTest::newRow(name) << setup << unprivileged << int(fault) << path;
    };
    row("a list nobody may read", "closed-list", true, Fault::Unreadable, "info/closed.list");
    row("the info folder unreadable", "closed-info", true, Fault::Unreadable, "info");
    row("the admin folder unreadable", "closed-admin", true, Fault::Unreadable, "");
    row("info is a file", "info-file", false, Fault::NotAFile, "info");
    row("a list that is a link to /dev/urandom", "urandom", false, Fault::NotAFile, "info/endless.list");
    row("a list that is a link to a FIFO", "fifo", false, Fault::NotAFile, "info/pipe.list");
    row("a list that is a link to a folder", "folder", false, Fault::NotAFile, "info/folder.list");
    row("a list that is a link leading nowhere", "dangling", false, Fault::Unreadable, "info/dangling.list");
    row("a list larger than 64 MB", "huge", false, Fault::TooLarge, "info/huge.list");
    row("a line longer than any path", "long-line", false, Fault::BadLine, "info/long.list");
    row("100 kB without a line break", "no-newline", false, Fault::BadLine, "info/long.list");
    row("the diversions nobody may read", "closed-diversions", true, Fault::Unreadable, "diversions");
    row("the diversions a link to /dev/zero", "zero-diversions", false, Fault::NotAFile, "diversions");
    row("the set cannot be made", "no-table", false, Fault::NoMemory, "-");
    row("the set cannot grow", "no-growth", false, Fault::NoMemory, "-");
}

// Whatever went wrong, the read gives no partial set: it says why and which file, and owns every
// path, so that nothing is offered for deletion on the strength of lists read in part.
void PackageFilesTest::failedReadOwnsEverything() {
    QFETCH(QString, setup);
    QFETCH(bool, unprivileged);
    QFETCH(int, fault);
    QFETCH(QString, faultPath);
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    std::string list;
    for (int i = 0; i < 1000; ++i) list += "/srv/many/f" + std::to_string(i) + ".tmp\n";
    admin.touch("info/many.list", list);
    std::unique_ptr<TableLimit> limit;
    if (setup == "closed-list") admin.touch("info/closed.list", "/srv/closed.tmp\n", 0);
    if (setup == "closed-info") admin.chmod("info", 0);
    if (setup == "closed-admin") admin.chmod(".", 0);
    if (setup == "urandom") admin.symlink("/dev/urandom", "info/endless.list");
    if (setup == "fifo") {
        admin.mkfifo("fifo");
        admin.symlink("../fifo", "info/pipe.list");
    }
    if (setup == "folder") admin.symlink("..", "info/folder.list");
    if (setup == "dangling") admin.symlink("gone.list", "info/dangling.list");
    if (setup == "huge") {
        // Sparse: as large as that without taking the room.
        admin.touch("info/huge.list", "/srv/huge.tmp\n");
        QCOMPARE(::truncate(admin.path("info/huge.list").c_str(), off_t{65} << 20), 0);
    }
    if (setup == "long-line") admin.touch("info/long.list", "/srv/a.tmp\n/" + std::string(5000, 'x') + "\n/srv/b.tmp\n");
    if (setup == "no-newline") admin.touch("info/long.list", std::string(100000, 'x'));
    if (setup == "closed-diversions") admin.touch("diversions", "/srv/a\n/srv/a.real\npkg\n", 0);
    if (setup == "zero-diversions") admin.symlink("/dev/zero", "diversions");
    if (setup == "no-table") limit = std::make_unique<TableLimit>(8);
    if (setup == "no-growth") limit = std::make_unique<TableLimit>(1024);   // the lists start with 1024 and need 2048
    std::string dir = admin.root();
    if (setup == "info-file") {
        QVERIFY(QDir(QString::fromStdString(admin.path("info"))).removeRecursively());
        admin.touch("info", "/srv/app/x.chk\n");
    }
    const std::string expectedPath = faultPath == "-" ? "" : faultPath.isEmpty() ? dir : dir + "/" + faultPath.toStdString();
    const auto check = [&]() -> int {
        const auto files = PackageFiles::LoadFrom(dir);
        if (files->Complete()) return 1;
        if (int(files->fault()) != fault) return 10 + int(files->fault());
        if (files->faultPath() != expectedPath) return 2;
        if (files->Empty()) return 3;
        if (!files->Owns("/srv/app/x.chk") || !files->Owns("/srv/not/listed.tmp")) return 4;
        return 0;
    };
    const int rc = unprivileged ? kelvane::test::runUnprivileged(check) : check();
    if (setup == "closed-info") admin.chmod("info", 0755);
    if (setup == "closed-admin") admin.chmod(".", 0755);
    QCOMPARE(rc, 0);
}

void PackageFilesTest::failedReadIsReadAgain() {
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    admin.symlink("/dev/urandom", "info/endless.list");
    QCOMPARE(PackageFiles::LoadFrom(admin.root())->fault(), Fault::NotAFile);
    QVERIFY(QFile::remove(QString::fromStdString(admin.path("info/endless.list"))));
    const auto files = PackageFiles::LoadFrom(admin.root());
    QVERIFY(files->Complete());
    QVERIFY(files->Owns("/srv/app/x.chk"));
    QVERIFY(!files->Owns("/srv/not/listed.tmp"));
}

void PackageFilesTest::keptUntilTheListsChange() {
    kelvane::test::TempTree admin;
    admin.touch("info/a.list", "/srv/a.tmp\n");
    kelvane::test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    const auto first = PackageFiles::Load();
    QVERIFY(first->Owns("/srv/a.tmp"));
    QCOMPARE(PackageFiles::Load(), first);   // nothing changed: the same set, not read again

    admin.touch("info/b.list", "/srv/b.tmp\n");   // a package installed
    const auto second = PackageFiles::Load();
    QVERIFY(second != first);
    QVERIFY(second->Owns("/srv/a.tmp") && second->Owns("/srv/b.tmp"));
    QVERIFY(first->Owns("/srv/a.tmp") && !first->Owns("/srv/b.tmp"));   // a set once handed out stays as it was

    admin.touch("info/a.list-new", "/srv/a.tmp\n/srv/a2.tmp\n");   // a package upgraded: its list replaced
    QCOMPARE(std::rename(admin.path("info/a.list-new").c_str(), admin.path("info/a.list").c_str()), 0);
    QVERIFY(PackageFiles::Load()->Owns("/srv/a2.tmp"));

    QVERIFY(QFile::remove(QString::fromStdString(admin.path("info/b.list"))));   // a package removed
    const auto third = PackageFiles::Load();
    QVERIFY(!third->Owns("/srv/b.tmp"));
    QVERIFY(third->Owns("/srv/a.tmp"));

    admin.touch("diversions", "/srv/c\n/srv/c.real\nc\n");   // a diversion added
    QVERIFY(PackageFiles::Load()->Owns("/srv/c.real"));
    QVERIFY(QFile::remove(QString::fromStdString(admin.path("diversions"))));   // and taken back
    QVERIFY(!PackageFiles::Load()->Owns("/srv/c.real"));

    kelvane::test::TempTree other;
    other.touch("info/z.list", "/srv/z.tmp\n");
    kelvane::test::setEnv("DPKG_ADMINDIR", other.root().c_str());
    const auto fourth = PackageFiles::Load();
    QVERIFY(fourth->Owns("/srv/z.tmp") && !fourth->Owns("/srv/a.tmp"));
}

void PackageFilesTest::pathsCountUnderTheFoldersLinksLeadTo_data() {
    QTest::addColumn<QStringList>("links");     // "name=>target" in the tree; %1 the tree's root
    QTest::addColumn<QStringList>("folders");   // made in the tree
    QTest::addColumn<QStringList>("listed");    // the list's lines after "/.", in dpkg's order
    QTest::addColumn<QString>("path");          // asked, %1 the tree's root with its links resolved
    QTest::addColumn<bool>("owned");
    const QStringList opt{"%1/opt", "%1/opt/app", "%1/opt/app/x.bak"};
    QTest::newRow("a folder moved and linked back (/opt -> srv/opt)")
        << QStringList{"opt=>srv/opt"} << QStringList{"srv/opt/app"} << opt << "%1/srv/opt/app/x.bak" << true;
    QTest::newRow("the moved folder itself")
        << QStringList{"opt=>srv/opt"} << QStringList{"srv/opt/app"} << opt << "%1/srv/opt" << true;
    QTest::newRow("the link given as a full path")
        << QStringList{"opt=>%1/srv/opt"} << QStringList{"srv/opt/app"} << opt << "%1/srv/opt/app/x.bak" << true;
    QTest::newRow("a file beside the listed one")
        << QStringList{"opt=>srv/opt"} << QStringList{"srv/opt/app"} << opt << "%1/srv/opt/app/y.bak" << false;
    QTest::newRow("a folder whose name only starts like the target")
        << QStringList{"opt=>srv/opt"} << QStringList{"srv/opt/app", "srv/optx/app"} << opt << "%1/srv/optx/app/x.bak"
        << false;
    QTest::newRow("the list spells the resolved path")
        << QStringList{"opt=>srv/opt"} << QStringList{"srv/opt/app"}
        << QStringList{"%1/srv", "%1/srv/opt", "%1/srv/opt/app", "%1/srv/opt/app/x.bak"} << "%1/srv/opt/app/x.bak" << true;
    QTest::newRow("merged /usr (/lib -> usr/lib)")
        << QStringList{"lib=>usr/lib"} << QStringList{"usr/lib/nss"}
        << QStringList{"%1/lib", "%1/lib/nss", "%1/lib/nss/x.chk"} << "%1/usr/lib/nss/x.chk" << true;
    QTest::newRow("not merged: /lib a folder of its own")
        << QStringList{} << QStringList{"usr/lib/nss", "lib/nss"}
        << QStringList{"%1/lib", "%1/lib/nss", "%1/lib/nss/x.chk"} << "%1/usr/lib/nss/x.chk" << false;
    QTest::newRow("not merged: the listed name itself")
        << QStringList{} << QStringList{"usr/lib/nss", "lib/nss"}
        << QStringList{"%1/lib", "%1/lib/nss", "%1/lib/nss/x.chk"} << "%1/lib/nss/x.chk" << true;
    QTest::newRow("a chain of links (opt -> srv/opt, srv -> data/srv)")
        << QStringList{"srv=>data/srv", "opt=>srv/opt"} << QStringList{"data/srv/opt/app"} << opt
        << "%1/data/srv/opt/app/x.bak" << true;
    QTest::newRow("a link below a linked folder (opt -> srv/opt, srv/opt/app -> /data/app)")
        << QStringList{"opt=>srv/opt", "srv/opt/app=>%1/data/app"} << QStringList{"srv/opt", "data/app"} << opt
        << "%1/data/app/x.bak" << true;
    QTest::newRow("a link to the root folder")
        << QStringList{"up=>/"} << QStringList{} << QStringList{"%1/up", "%1/up%1", "%1/up%1/x.bak"} << "%1/x.bak"
        << true;
    QTest::newRow("a link leading nowhere")
        << QStringList{"opt=>gone"} << QStringList{} << opt << "%1/gone/app/x.bak" << false;
    QTest::newRow("a listed link with nothing listed below it: the link, not its folder")
        << QStringList{"opt=>srv/opt"} << QStringList{"srv/opt/app"} << QStringList{"%1/opt", "%1/other.bak"}
        << "%1/srv/opt" << false;
}

// Builds a tree with the given folders and links, a list naming `listed` (%1 the tree's root), reads
// it with `names` and checks whether `path` (below the root with its links resolved) is owned.
static void OwnedInLinkedTree(const QStringList& links, const QStringList& folders, const QStringList& listed,
                              const QString& path, bool owned, PackageFiles::NameFilter names) {
    kelvane::test::TempTree tree;
    for (const QString& folder : folders) tree.mkdir(folder.toStdString());
    for (const QString& link : links) {
        const QStringList parts = link.split(QStringLiteral("=>"));
        tree.symlink(at(parts[1], tree.root()), parts[0].toStdString());
    }
    kelvane::test::TempTree admin;
    admin.touch("info/pkg.list", listOf(listed, tree.root()));
    const auto files = PackageFiles::LoadFrom(admin.root(), nullptr, names);
    QVERIFY(files->Complete());
    QCOMPARE(files->Owns(at(path, PackageFiles::ResolvedFolder(tree.root()))), owned);
}

// A walk that never follows links finds a package's file under the folder a link leads to; the
// lists name it through the link. Both are the same file, so it counts as owned.
void PackageFilesTest::pathsCountUnderTheFoldersLinksLeadTo() {
    QFETCH(QStringList, links);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, listed);
    QFETCH(QString, path);
    QFETCH(bool, owned);
    OwnedInLinkedTree(links, folders, listed, path, owned, nullptr);
}

void PackageFilesTest::pathsCountUnderTheFoldersLinksLeadToForTheNamesAsked_data() {
    pathsCountUnderTheFoldersLinksLeadTo_data();
}

// The same, read for the names ending in ".bak" or ".chk" alone: every path of such a name is owned
// or not as when every folder is looked at.
void PackageFilesTest::pathsCountUnderTheFoldersLinksLeadToForTheNamesAsked() {
    QFETCH(QStringList, links);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, listed);
    QFETCH(QString, path);
    QFETCH(bool, owned);
    if (!bakNames(path.section(QLatin1Char('/'), -1).toStdString())) QSKIP("a name not asked about: nothing promised");
    OwnedInLinkedTree(links, folders, listed, path, owned, bakNames);
}

void PackageFilesTest::onlyFoldersAboveTheNamesAskedAreLookedAt_data() {
    QTest::addColumn<QStringList>("listed");   // the list's lines after "/.", %1 the tree's root
    QTest::addColumn<QString>("diversions");   // %1 the tree's root; empty: none
    QTest::addColumn<QString>("path");         // asked, %1 the tree's root with its links resolved
    QTest::addColumn<bool>("ownedForTheNames");
    QTest::addColumn<bool>("ownedForEveryName");
    const QString bak = "%1/srv/opt/app/x.bak";
    const QString txt = "%1/srv/opt/app/notes.txt";
    QTest::newRow("a name asked, below a link")
        << QStringList{"%1/opt", "%1/opt/app", "%1/opt/app/x.bak"} << QString() << bak << true << true;
    QTest::newRow("another name, below a link that holds only such names: the link is not looked at")
        << QStringList{"%1/opt", "%1/opt/app", "%1/opt/app/notes.txt"} << QString() << txt << false << true;
    QTest::newRow("another name, as the lists spell it: not kept")
        << QStringList{"%1/opt", "%1/opt/app", "%1/opt/app/notes.txt"} << QString() << "%1/opt/app/notes.txt" << false
        << true;
    QTest::newRow("another name, below a link that also holds a name asked: not kept")
        << QStringList{"%1/opt", "%1/opt/app", "%1/opt/app/notes.txt", "%1/opt/app/x.bak"} << QString() << txt << false
        << true;
    QTest::newRow("a diversion's target of a name asked, below a link")
        << QStringList{"%1/opt", "%1/opt/app", "%1/opt/app/tool"} << "%1/opt/app/tool\n%1/opt/app/x.bak\ntool\n" << bak
        << true << true;
}

// With a names function only the paths of those names are kept, and only the folders above them are
// looked at for links (one lstat each): a path of another name is not owned, however the lists
// spell it. The set kept for the one is not handed out for the other.
void PackageFilesTest::onlyFoldersAboveTheNamesAskedAreLookedAt() {
    QFETCH(QStringList, listed);
    QFETCH(QString, diversions);
    QFETCH(QString, path);
    QFETCH(bool, ownedForTheNames);
    QFETCH(bool, ownedForEveryName);
    kelvane::test::TempTree tree;
    tree.mkdir("srv/opt/app");
    tree.symlink("srv/opt", "opt");
    kelvane::test::TempTree admin;
    admin.touch("info/pkg.list", listOf(listed, tree.root()));
    if (!diversions.isEmpty()) admin.touch("diversions", at(diversions, tree.root()));
    const std::string asked = at(path, PackageFiles::ResolvedFolder(tree.root()));
    for (int round = 0; round < 2; ++round) {   // each read kept, then read again for the other
        const auto forTheNames = PackageFiles::LoadFrom(admin.root(), nullptr, bakNames);
        QVERIFY(forTheNames->Complete());
        QCOMPARE(forTheNames->Owns(asked), ownedForTheNames);
        QCOMPARE(PackageFiles::LoadFrom(admin.root(), nullptr, bakNames), forTheNames);   // kept
        const auto forEveryName = PackageFiles::LoadFrom(admin.root());
        QVERIFY(forEveryName->Complete());
        QCOMPARE(forEveryName->Owns(asked), ownedForEveryName);
    }
}

void PackageFilesTest::resolvedFolder() {
    kelvane::test::TempTree tree;
    tree.mkdir("real/x");
    tree.symlink("real", "lnk");
    const std::string real = PackageFiles::ResolvedFolder(tree.root());
    QCOMPARE(PackageFiles::ResolvedFolder(tree.path("lnk/x")), real + "/real/x");
    QCOMPARE(PackageFiles::ResolvedFolder(tree.path("real/x")), real + "/real/x");
    QCOMPARE(PackageFiles::ResolvedFolder(tree.path("none")), tree.path("none"));   // as given
}

void PackageFilesTest::diversionsOwnWhereTheFileWent_data() {
    QTest::addColumn<QString>("diversions");   // the file's text; null: no file
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("owned");
    const QString tool = "/usr/bin/tool\n/usr/bin/tool.old\ntool\n";
    QTest::newRow("where a package's diversion put the file") << tool << "/usr/bin/tool.old" << true;
    QTest::newRow("a local diversion (package ':')") << "/etc/x.conf\n/etc/x.conf.orig\n:\n" << "/etc/x.conf.orig"
                                                     << true;
    QTest::newRow("the second of two diversions")
        << tool + "/usr/sbin/d\n/usr/sbin/d.distrib\nother\n" << "/usr/sbin/d.distrib" << true;
    QTest::newRow("the diverted name, as its package's list names it") << tool << "/usr/bin/tool" << true;
    QTest::newRow("a diverted name no list names") << "/etc/x.conf\n/etc/x.conf.orig\n:\n" << "/etc/x.conf" << false;
    QTest::newRow("the package's name is no path") << tool << "tool" << false;
    QTest::newRow("a last group cut short still keeps its file") << "/usr/bin/tool\n/usr/bin/tool.old" << "/usr/bin/tool.old"
                                                                  << true;
    QTest::newRow("no diversions") << QString() << "/usr/bin/tool.old" << false;
}

void PackageFilesTest::diversionsOwnWhereTheFileWent() {
    QFETCH(QString, diversions);
    QFETCH(QString, path);
    QFETCH(bool, owned);
    kelvane::test::TempTree admin;
    admin.touch("info/tool.list", "/.\n/usr\n/usr/bin\n/usr/bin/tool\n");
    if (!diversions.isNull()) admin.touch("diversions", diversions.toStdString());
    const auto files = PackageFiles::LoadFrom(admin.root());
    QVERIFY(files->Complete());
    QCOMPARE(files->Owns(path.toStdString()), owned);
}

void PackageFilesTest::stopEndsARead() {
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    const std::atomic<bool> stopped{true};
    QCOMPARE(PackageFiles::LoadFrom(admin.root(), &stopped)->fault(), Fault::Stopped);
    // Stopped while a list is being read.
    {
        HeldReads held;
        std::atomic<bool> stop{false};
        std::shared_ptr<const PackageFiles> files;
        std::thread reader([&] { files = PackageFiles::LoadFrom(admin.root(), &stop); });
        QTRY_VERIFY(held.hold->reached());
        stop = true;
        held.hold->release();
        reader.join();
        QCOMPARE(files->fault(), Fault::Stopped);
        QVERIFY(files->Owns("/srv/not/listed.tmp"));
    }
    // A stopped read is not kept: the next one reads the lists.
    const auto files = PackageFiles::LoadFrom(admin.root());
    QVERIFY(files->Complete());
    QVERIFY(files->Owns("/srv/app/x.chk"));
}

void PackageFilesTest::readingIsNeverWaitedFor() {
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    {
        HeldReads held;
        auto reading = PackageFilesReading::Start(admin.root());
        QVERIFY(reading);
        QTRY_VERIFY(held.hold->reached());
        // The read hangs: a stopped wait gives up on it at once, and so does letting go of it.
        const std::atomic<bool> stop{true};
        QCOMPARE(reading->Wait(stop)->fault(), Fault::Stopped);
        QVERIFY(!reading->Ended());
        reading.reset();
    }
    // A read nobody stops ends with the whole set.
    auto reading = PackageFilesReading::Start(admin.root());
    QVERIFY(reading);
    const std::atomic<bool> go{false};
    const auto files = reading->Wait(go);
    QVERIFY(reading->Ended());
    QVERIFY(files->Complete());
    QVERIFY(files->Owns("/srv/app/x.chk"));
}

// The program returns from main while a read of the lists hangs; the process ends (an alarm ends a
// child that does not within 30 s).
void PackageFilesTest::programEndsWhileAReadHangs() {
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    kelvane::test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    const kelvane::test::SelfExec child({"exit-while-a-read-hangs"});
    const int rc = kelvane::test::runInChild([&] { return child.exec(); }, [] {
        ::alarm(30);
        return 0;
    });
    QCOMPARE(rc, 0);
}

void PackageFilesTest::adminDirFromEnvironment_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("dir");
    QTest::newRow("unset: dpkg's own folder") << "" << false << "/var/lib/dpkg";
    QTest::newRow("empty: dpkg's own folder") << "" << true << "/var/lib/dpkg";
    QTest::newRow("set: that folder") << "/srv/admin" << true << "/srv/admin";
}

void PackageFilesTest::adminDirFromEnvironment() {
    QFETCH(QString, value);
    QFETCH(bool, set);
    QFETCH(QString, dir);
    const std::string text = value.toStdString();
    kelvane::test::setEnv("DPKG_ADMINDIR", set ? text.c_str() : nullptr);
    QCOMPARE(QString::fromStdString(PackageFiles::AdminDir()), dir);
}

void PackageFilesTest::concurrentLoadsShareOneRead() {
    kelvane::test::TempTree admin;
    std::string list;
    for (int i = 0; i < 2000; ++i) list += "/srv/f" + std::to_string(i) + ".tmp\n";
    for (int p = 0; p < 20; ++p) admin.touch("info/p" + std::to_string(p) + ".list", list);
    kelvane::test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    std::vector<std::shared_ptr<const PackageFiles>> got(4);
    std::vector<std::thread> threads;
    for (auto& slot : got) threads.emplace_back([&slot] { slot = PackageFiles::Load(); });
    for (auto& t : threads) t.join();
    for (const auto& files : got) {
        QCOMPARE(files, got.front());
        QCOMPARE(files->Size(), std::size_t{2000});
        QVERIFY(files->Owns("/srv/f1999.tmp"));
    }
}


void PackageFilesTest::keptBetweenRuns_data() {
    QTest::addColumn<QString>("change");   // made between the first run and the next
    QTest::addColumn<bool>("kept");        // the next run takes the kept set (reads no list)
    QTest::addColumn<QString>("owned");    // a path the next run's set owns
    QTest::addColumn<QString>("notOwned");
    QTest::newRow("nothing") << "" << true << "/srv/app/x.bak" << "/srv/app/notes.txt";
    QTest::newRow("a list edited in place, same size and modification time")
        << "edit" << false << "/srv/app/y.bak" << "/srv/app/x.bak";
    QTest::newRow("a list added") << "add" << false << "/srv/z.bak" << "/srv/app/notes.txt";
    QTest::newRow("a list removed") << "remove" << false << "/srv/app/x.bak" << "/srv/b.chk";
    QTest::newRow("a diversion added") << "divert" << false << "/srv/moved.bak" << "/srv/app/notes.txt";
    QTest::newRow("another names function under the same name") << "function" << false << "/srv/c.tmp"
                                                                 << "/srv/app/x.bak";
    QTest::newRow("another name for the names") << "name" << false << "/srv/app/x.bak" << "/srv/app/notes.txt";
    QTest::newRow("another admin folder with the same lists") << "admin" << false << "/srv/app/x.bak"
                                                              << "/srv/app/notes.txt";
    QTest::newRow("the kept file altered") << "alter" << false << "/srv/app/x.bak" << "/srv/app/notes.txt";
    QTest::newRow("the kept file cut short") << "cut" << false << "/srv/app/x.bak" << "/srv/app/notes.txt";
    QTest::newRow("the kept file grown") << "grow" << false << "/srv/app/x.bak" << "/srv/evil.bak";
    QTest::newRow("the kept file writable by others") << "writable" << false << "/srv/app/x.bak"
                                                      << "/srv/app/notes.txt";
    QTest::newRow("the kept file a link") << "link" << false << "/srv/app/x.bak" << "/srv/app/notes.txt";
    QTest::newRow("the kept file another user's") << "owner" << false << "/srv/app/x.bak" << "/srv/app/notes.txt";
}

// A set read for a names function with a name is kept in the user's cache folder; a later run takes
// it only while the lists, the admin folder and the names are the same and the file is whole and the
// user's own, and reads the lists (and keeps them anew) in every other case.
void PackageFilesTest::keptBetweenRuns() {
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QFETCH(QString, owned);
    QFETCH(QString, notOwned);
    if (change == "owner" && !kelvane::test::isRoot()) QSKIP("giving a file to another user needs root");
    KeptRuns runs;
    kelvane::test::TempTree admin;
    admin.touch("info/a.list", "/.\n/srv\n/srv/app\n/srv/app/x.bak\n/srv/app/notes.txt\n/srv/c.tmp\n");
    admin.touch("info/b.list", "/srv/b.chk\n");
    std::string adminDir = admin.root();
    PackageFiles::NameFilter names{bakNames, "test-names"};
    std::shared_ptr<const PackageFiles> files;
    QVERIFY(runs.run(adminDir, names, files) > 0);
    QVERIFY(files->Complete() && files->Owns("/srv/app/x.bak") && files->Owns("/srv/b.chk"));
    QVERIFY(!files->Owns("/srv/app/notes.txt"));   // a name not asked about is not kept
    const std::string keptFile = PackageFiles::KeptFile();
    QCOMPARE(keptFile, runs.cache.path("kelvane/package-lists"));
    struct stat st {};
    QCOMPARE(::stat(keptFile.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0600u);

    kelvane::test::TempTree copy;
    const std::string list = admin.path("info/a.list");
    const auto rewriteKept = [&](const std::string& text) {
        QFile file(QString::fromStdString(keptFile));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
    };
    const std::string keptText = runs.cache.read("kelvane/package-lists");
    if (change == "edit") {
        QCOMPARE(::stat(list.c_str(), &st), 0);
        std::string text = admin.read("info/a.list");
        text.replace(text.find("x.bak"), 5, "y.bak");
        const int fd = ::open(list.c_str(), O_WRONLY);   // the same file, the same size
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
    } else if (change == "add") {
        admin.touch("info/z.list", "/srv/z.bak\n");
    } else if (change == "remove") {
        QVERIFY(QFile::remove(QString::fromStdString(admin.path("info/b.list"))));
    } else if (change == "divert") {
        admin.touch("diversions", "/srv/app/x.bak\n/srv/moved.bak\npkg\n");
    } else if (change == "function") {
        names = PackageFiles::NameFilter{tmpNames, "test-names"};
    } else if (change == "name") {
        names = PackageFiles::NameFilter{bakNames, "test-names-2"};
    } else if (change == "admin") {
        copy.touch("info/a.list", admin.read("info/a.list"));
        copy.touch("info/b.list", admin.read("info/b.list"));
        adminDir = copy.root();
    } else if (change == "alter") {
        std::string text = keptText;
        text[text.find("x.bak")] = 'w';
        rewriteKept(text);
    } else if (change == "cut") {
        rewriteKept(keptText.substr(0, keptText.size() - 3));
    } else if (change == "grow") {
        rewriteKept(keptText + "/srv/evil.bak\n");
    } else if (change == "writable") {
        QCOMPARE(::chmod(keptFile.c_str(), 0622), 0);
    } else if (change == "link") {
        runs.cache.touch("elsewhere", keptText, 0600);
        QVERIFY(QFile::remove(QString::fromStdString(keptFile)));
        runs.cache.symlink(runs.cache.path("elsewhere"), "kelvane/package-lists");
    } else if (change == "owner") {
        QCOMPARE(::chown(keptFile.c_str(), 65534, 65534), 0);
    }

    const int reads = runs.run(adminDir, names, files);
    QCOMPARE(reads == 0, kept);
    QVERIFY(files->Complete());
    QVERIFY(files->Owns(owned.toStdString()));
    QVERIFY(!files->Owns(notOwned.toStdString()));
    if (change == "link" || change == "owner" || change == "writable") return;   // left as they are
    QCOMPARE(runs.run(adminDir, names, files), 0);   // kept anew: the run after takes it
    QVERIFY(files->Owns(owned.toStdString()) && !files->Owns(notOwned.toStdString()));
}

// A kept set holds paths, not what the folders above them were: a folder that became a link since
// (as /lib became one when /usr was merged) is seen by the next run, which reads no list.
void PackageFilesTest::keptSetLooksAtItsFoldersAfresh() {
    KeptRuns runs;
    kelvane::test::TempTree tree;
    tree.mkdir("opt/app");
    tree.mkdir("srv");
    kelvane::test::TempTree admin;
    admin.touch("info/pkg.list", listOf({"%1/opt", "%1/opt/app", "%1/opt/app/x.bak"}, tree.root()));
    const PackageFiles::NameFilter names{bakNames, "test-names"};
    const std::string moved = at("%1/srv/opt/app/x.bak", PackageFiles::ResolvedFolder(tree.root()));
    std::shared_ptr<const PackageFiles> files;
    QVERIFY(runs.run(admin.root(), names, files) > 0);
    QVERIFY(!files->Owns(moved));
    QCOMPARE(std::rename(tree.path("opt").c_str(), tree.path("srv/opt").c_str()), 0);
    tree.symlink("srv/opt", "opt");
    QCOMPARE(runs.run(admin.root(), names, files), 0);
    QVERIFY(files->Owns(moved));
}

// Only a whole read for names with a name is kept: not a failed one, nor one for every name.
void PackageFilesTest::nothingKeptFromAFailedRead() {
    KeptRuns runs;
    kelvane::test::TempTree admin;
    makeDatabase(admin);
    admin.symlink("/dev/urandom", "info/endless.list");
    std::shared_ptr<const PackageFiles> files;
    runs.run(admin.root(), PackageFiles::NameFilter{bakNames, "test-names"}, files);
    QCOMPARE(files->fault(), Fault::NotAFile);
    QVERIFY(!runs.cache.exists("kelvane/package-lists"));
    QVERIFY(QFile::remove(QString::fromStdString(admin.path("info/endless.list"))));
    runs.run(admin.root(), PackageFiles::NameFilter{bakNames}, files);
    QVERIFY(files->Complete());
    QVERIFY(!runs.cache.exists("kelvane/package-lists"));
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "exit-while-a-read-hangs") == 0)
        return ExitWhileAReadHangs();
    QCoreApplication app(argc, argv);
    PackageFilesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "package_files_test.moc"
