// Files in use stay, however a program uses them and whoever deletes: the deletion asks the kernel
// (a write lease on the file) instead of looking at other processes, so a descriptor in a thread
// with a table of its own, a mapping whose descriptor was closed, a running program, a loop
// device and an overlay mount all keep their file, for root and for an ordinary user alike.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "commands/delete_command.h"
#include "commands/window_state.h"
#include "platform/file_system.h"
#include "support/file_holder.h"
#include "support/headless_window.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

using test::listed;

// A copy of a small program from the system, to be run as a file of the tree.
bool CopyProgram(const std::string& to) {
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.good() && ::chmod(to.c_str(), 0755) == 0;
}

std::uint64_t AllocatedOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512u : 0;
}

}  // namespace

class InUseTest : public QObject {
    Q_OBJECT
private slots:
    void heldFileStays_data();
    void heldFileStays();
    void windowKeepsMappedFile();
};

void InUseTest::heldFileStays_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("nobody");   // deleted by the ordinary user nobody, the files its own
    for (const char* kind : {"descriptor", "mapping", "program", "own-table", "main-gone", "loop", "overlay"}) {
        QTest::newRow(qPrintable(QString("%1, this user").arg(kind))) << QString(kind) << false;
        QTest::newRow(qPrintable(QString("%1, nobody").arg(kind))) << QString(kind) << true;
    }
}

void InUseTest::heldFileStays() {
    QFETCH(QString, kind);
    QFETCH(bool, nobody);
    if (nobody && !test::isRoot()) QSKIP("needs root: the files are given to the user nobody");
    TempTree t;
    t.mkdir("d", 0777);
    t.touch("d/free.tmp", "free to go");
    if (kind == "program") {
        QVERIFY(CopyProgram(t.path("d/held.tmp")));
    } else {
        t.touch("d/held.tmp", std::string(8192, 'h'));
    }
    if (nobody)
        for (const char* rel : {"d/free.tmp", "d/held.tmp"}) QCOMPARE(::chown(t.path(rel).c_str(), 65534, 65534), 0);
    test::useDrives("C=" + t.root());
    const std::vector<ListedRow> rows{listed("C:\\d\\free.tmp"), listed("C:\\d\\held.tmp")};
    const std::uint64_t freeBytes = AllocatedOf(t.path("d/free.tmp"));

    test::FileHolder holder;
    if (!holder.Open(t.path("d/held.tmp"), kind.toStdString())) {
        if (holder.skipped()) QSKIP(qPrintable(QString::fromStdString("cannot hold a file that way here: " + holder.skipReason())));
        QFAIL("the holder did not start");
    }
    const auto run = [&]() -> int {
        for (unsigned workers : {1u, 2u}) {
            DeletionControl control;
            control.workers = workers;
            std::vector<DeletionOutcome> outcomes;
            const DeletionCounts counts = DeleteListedRows(rows, &control, &outcomes);
            const DeletionOutcome first = workers == 1 ? DeletionOutcome::Deleted : DeletionOutcome::Gone;
            if (outcomes != std::vector<DeletionOutcome>{first, DeletionOutcome::InUse}) return 10 + static_cast<int>(workers);
            if (counts.notDeleted != (workers == 1 ? 1 : 2)) return 20;
            // Only the file that went frees its blocks; the held one frees nothing.
            if (counts.bytesFreed != (workers == 1 ? freeBytes : 0)) return 30;
        }
        return 0;
    };
    QCOMPARE(nobody ? test::runUnprivileged(run) : run(), 0);
    QVERIFY(!t.exists("d/free.tmp"));
    QVERIFY(t.exists("d/held.tmp"));
    holder.Release();
    // Let go, the file goes like any other.
    std::vector<DeletionOutcome> outcomes;
    const DeletionCounts counts = DeleteListedRows({listed("C:\\d\\held.tmp")}, nullptr, &outcomes);
    QCOMPARE(counts.deleted, 1);
    QVERIFY(!t.exists("d/held.tmp"));
}

void InUseTest::windowKeepsMappedFile() {
    TempTree t;
    t.touch("a.tmp", "goes");
    t.touch("mapped.tmp", std::string(4096, 'm'));
    test::useDrives("C=" + t.root());
    test::FileHolder holder;
    QVERIFY(holder.Open(t.path("mapped.tmp"), "mapping"));
    WindowState w;
    test::SetUpHeadless(w);
    for (const char* row : {"C:\\a.tmp", "C:\\mapped.tmp"}) w.results.AppendPath(row, listed(row).identity);
    DeleteListedFiles(w);
    QCOMPARE(test::rowsOf(w.results), test::reportRows(2, 1, 1));
    QVERIFY(!t.exists("a.tmp"));
    QVERIFY(t.exists("mapped.tmp"));
}

QTEST_GUILESS_MAIN(InUseTest)
#include "in_use_test.moc"
