// Nothing outside the program can hold it: with a file system that stops answering somewhere on
// the machine, and a process holding a file there, the deletion, the Documents command, naming a
// kept file's holder and the command line all finish, though the drive never touches that mount.
#include <QtTest>

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <string>
#include <vector>

#include "clean/deletion.h"
#include "clean/recent_documents.h"
#include "platform/file_holders.h"
#include "platform/file_system.h"
#include "platform/recent_files.h"
#include "support/file_holder.h"
#include "support/stuck_mount.h"
#include "support/temp_tree.h"
#include "support/rows.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

using test::listed;

// Runs body in a child that is ended after ten seconds: -1 then.
int WithinTenSeconds(const std::function<int()>& body) {
    // The second function sets the alarm, whose default action ends the process, so a body stuck
    // on the mount cannot hold up the test itself. The callers keep to 0 and 1 for their own
    // results, which leaves -1 free to mean the time ran out.
    return test::runInChild(body, [] {
        ::alarm(10);
        return 0;
    });
}

}  // namespace

// Each data row builds the same drive, held file and stuck mount, then does one kind of work. Rows
// that begin with "kelvane" run the built program and wait 15 seconds for it; the others call the
// library in a child through WithinTenSeconds.
class StuckMountTest : public QObject {
    Q_OBJECT
private slots:
    void nothingWaitsForIt_data();
    void nothingWaitsForIt();
};

void StuckMountTest::nothingWaitsForIt_data() {
    QTest::addColumn<QString>("what");
    // The text of a "kelvane" row is also its command line: it is split at blanks below and the
    // first word dropped, so "kelvane clean --dry-run" gives clean and --dry-run.
    for (const char* what : {"deletion", "documents", "holders", "kelvane list", "kelvane clean --dry-run", "kelvane clean"})
        QTest::newRow(what) << QString(what);
}

void StuckMountTest::nothingWaitsForIt() {
    QFETCH(QString, what);
    if (!test::isRoot()) QSKIP("a FUSE mount in a namespace of its own needs root");
    TempTree drive;
    drive.touch("d/free.tmp", "goes");
    drive.touch("d/held.tmp", "in use");
    drive.mkdir("prefix");
    drive.mkdir("dpkg/info");
    test::useDrives("C=" + drive.root());
    const std::string recent = platform::DataHomeFolder() + "/RecentDocuments";
    ::mkdir(recent.c_str(), 0700);
    {
        FILE* f = std::fopen((recent + "/letter.desktop").c_str(), "w");
        QVERIFY(f);
        std::fclose(f);
    }
    test::FileHolder holder;
    QVERIFY(holder.Open(drive.path("d/held.tmp")));

    TempTree elsewhere;
    elsewhere.mkdir("mnt");
    test::StuckMount stuck;
    if (!stuck.Start(elsewhere.path("mnt"), elsewhere.path("stuck")))
        QSKIP(qPrintable(QString::fromStdString("no stuck mount here: " + stuck.skipReason())));
    elsewhere.touch("stuck");
    // A mount that answers would let each row pass without showing anything, so the wait is proved
    // first and the test skipped where there is none.
    if (!stuck.FollowingTheHolderWaits(1)) QSKIP("the stuck mount answers all the same here");

    if (what.startsWith("kelvane")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("KELVANE_DRIVES", QString::fromStdString("C=" + drive.root()));
        env.insert("KELVANE_PREFIX", QString::fromStdString(drive.path("prefix")));
        env.insert("DPKG_ADMINDIR", QString::fromStdString(drive.path("dpkg")));
        QStringList args = what.split(' ').mid(1);
        args << "--drive" << "C:" << "--mask" << "tmp" << "--verbose";
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("KELVANE_EXE_DIR") + "/kelvane", args);
        const bool finished = p.waitForFinished(15000);
        // A program that did not finish is killed and waited for before the check below can leave
        // the function.
        if (!finished) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY2(finished, "the command line waited for the stuck mount");
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("held.tmp"), out.constData());
        // Only the plain clean may remove the free file: list and the dry run must leave it.
        QCOMPARE(drive.exists("d/free.tmp"), what != "kelvane clean");
        QVERIFY(drive.exists("d/held.tmp"));
        return;
    }
    // A data row that matches none of the branches below keeps this -1 and fails.
    int rc = -1;
    if (what == "deletion") {
        const std::vector<ListedRow> rows{listed("C:\\d\\free.tmp"), listed("C:\\d\\held.tmp")};
        rc = WithinTenSeconds([&] {
            std::vector<DeletionOutcome> outcomes;
            DeletionControl control;
            control.workers = 1;
            DeleteListedRows(rows, &control, &outcomes);
            // The outcomes live in the child's memory, so they are compared there and just the
            // verdict crosses as an exit status. Their order is that of rows: free first, held
            // second.
            return outcomes == std::vector<DeletionOutcome>{DeletionOutcome::Deleted, DeletionOutcome::InUse} ? 0 : 1;
        });
        QVERIFY(!drive.exists("d/free.tmp"));
        QVERIFY(drive.exists("d/held.tmp"));
    } else if (what == "documents") {
        rc = WithinTenSeconds([] {
            ClearRecentDocuments();
            return 0;
        });
        QVERIFY(::access((recent + "/letter.desktop").c_str(), F_OK) != 0);
    } else if (what == "holders") {
        const std::string path = drive.path("d/held.tmp");
        // The inode is looked up before the child starts, so the ten seconds cover nothing but the
        // search for holders.
        const std::uint64_t inode = listed("C:\\d\\held.tmp").identity.inodes.back();
        rc = WithinTenSeconds([&] {
            const std::vector<platform::FileHolder> found = platform::FindFileHolders({{path, inode}});
            return found.size() == 1 && found[0].pid > 0 ? 0 : 1;
        });
    }
    QVERIFY2(rc != -1, "ended after ten seconds: it waited for the stuck mount");
    QCOMPARE(rc, 0);
}

QTEST_GUILESS_MAIN(StuckMountTest)
#include "stuck_mount_test.moc"
