#include <QtTest>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/package_files.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using kelvane::platform::PackageFiles;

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
    void unreadableListAddsNothing();
    void keptUntilTheListsChange();
    void mergedUsrNamesCount_data();
    void mergedUsrNamesCount();
    void adminDirFromEnvironment_data();
    void adminDirFromEnvironment();
    void concurrentLoadsShareOneRead();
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
    QTest::newRow("info is a file") << "info-file";
    QTest::newRow("no lists") << "empty";
    QTest::newRow("only empty lists") << "empty-lists";
    QTest::newRow("info folder unreadable") << "unreadable";
}

void PackageFilesTest::noDatabaseOwnsNothing() {
    QFETCH(QString, setup);
    kelvane::test::TempTree admin;
    std::string dir = admin.root();
    if (setup == "missing") dir += "/none";
    if (setup == "no-info") admin.touch("status");
    if (setup == "info-file") admin.touch("info", "/srv/app/x.chk\n");
    if (setup == "empty") admin.mkdir("info");
    if (setup == "empty-lists") {
        admin.touch("info/a.list");
        admin.touch("info/b.list", "\n\n");
    }
    if (setup == "unreadable") {
        makeDatabase(admin);
        admin.chmod("info", 0);
    }
    kelvane::test::setEnv("DPKG_ADMINDIR", dir.c_str());
    const int rc = kelvane::test::runUnprivileged([] {
        const auto files = PackageFiles::Load();
        return files && files->Empty() && !files->Owns("/srv/app/x.chk") && !files->Owns("/srv") ? 0 : 1;
    });
    if (setup == "unreadable") admin.chmod("info", 0755);
    QCOMPARE(rc, 0);
}

void PackageFilesTest::unreadableListAddsNothing() {
    kelvane::test::TempTree admin;
    admin.touch("info/open.list", "/srv/open.tmp\n");
    admin.touch("info/closed.list", "/srv/closed.tmp\n", 0);
    const std::string dir = admin.root();
    const int rc = kelvane::test::runUnprivileged([&] {
        const auto files = PackageFiles::LoadFrom(dir);
        return files->Owns("/srv/open.tmp") && !files->Owns("/srv/closed.tmp") && files->Size() == 1 ? 0 : 1;
    });
    QCOMPARE(rc, 0);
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

    kelvane::test::TempTree other;
    other.touch("info/z.list", "/srv/z.tmp\n");
    kelvane::test::setEnv("DPKG_ADMINDIR", other.root().c_str());
    const auto fourth = PackageFiles::Load();
    QVERIFY(fourth->Owns("/srv/z.tmp") && !fourth->Owns("/srv/a.tmp"));
}

void PackageFilesTest::mergedUsrNamesCount_data() {
    QTest::addColumn<bool>("merged");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("owned");
    QTest::newRow("merged: /usr/lib/... listed as /lib/...") << true << "/usr/lib/nss/x.chk" << true;
    QTest::newRow("merged: /usr/bin/... listed as /bin/...") << true << "/usr/bin/b.old" << true;
    QTest::newRow("merged, link given absolute: /usr/lib64/...") << true << "/usr/lib64/d.old" << true;
    QTest::newRow("merged: the listed short name itself") << true << "/lib/nss/x.chk" << true;
    QTest::newRow("merged: a /usr path listed as such") << true << "/usr/share/s.bak" << true;
    QTest::newRow("merged: /sbin is a real folder here") << true << "/usr/sbin/c.old" << false;
    QTest::newRow("merged: /lib32 links elsewhere") << true << "/usr/lib32/e.old" << false;
    QTest::newRow("merged: the short name not under /usr/lib") << true << "/usr/libexec/nss/x.chk" << false;
    QTest::newRow("merged: only a leading /usr is dropped") << true << "/opt/usr/lib/nss/x.chk" << false;
    QTest::newRow("not merged: /usr/lib/... is another file") << false << "/usr/lib/nss/x.chk" << false;
    QTest::newRow("not merged: the listed short name") << false << "/lib/nss/x.chk" << true;
}

void PackageFilesTest::mergedUsrNamesCount() {
    QFETCH(bool, merged);
    QFETCH(QString, path);
    QFETCH(bool, owned);
    kelvane::test::TempTree system;
    system.mkdir("usr/lib");
    system.mkdir("usr/bin");
    system.mkdir("usr/lib64");
    system.mkdir("sbin");
    if (merged) {
        system.symlink("usr/lib", "lib");
        system.symlink("usr/bin", "bin");
        system.symlink("/usr/lib64", "lib64");
        system.symlink("usr/lib64", "lib32");
    } else {
        system.mkdir("lib");
        system.mkdir("bin");
    }
    kelvane::test::TempTree admin;
    admin.touch("info/a.list", "/lib/nss/x.chk\n/bin/b.old\n/sbin/c.old\n/lib64/d.old\n/lib32/e.old\n/usr/share/s.bak\n");
    const auto files = PackageFiles::LoadFrom(admin.root(), system.root());
    QCOMPARE(files->Owns(path.toStdString()), owned);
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

QTEST_GUILESS_MAIN(PackageFilesTest)
#include "package_files_test.moc"
