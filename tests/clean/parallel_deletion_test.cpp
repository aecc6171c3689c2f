// The deletion on several threads: the same outcome for every row as on one, whatever the list
// holds (a file under two names in two folders, a file listed twice, a keep mark on one name, a
// read-only file, a file held open, a file changed or a folder swapped since the search), and a
// stop that leaves an exact report. Run under ThreadSanitizer (label tsan): the workers read the
// window's list in place and share the count of rows handled and the stop flag.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "clean/deletion.h"
#include "commands/search_command.h"
#include "commands/window_state.h"
#include "platform/paths.h"
#include "support/file_holder.h"
#include "support/headless_window.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {


// What one deletion left: each row's outcome, the report, and the names left on the drive.
struct Result {
    std::vector<int> outcomes;
    std::vector<int> report;
    std::vector<std::string> names;
};

std::vector<std::string> NamesOf(const TempTree& t) {
    std::vector<std::string> names;
    for (const std::string& line : t.snapshot()) names.push_back(line.substr(0, line.find(" mode=")));
    return names;
}

// The hostile tree: 30 folders of plain files, and beside them every case that one row may have in
// common with another, searched with *.bak, *.tmp, *.~~* and *.??~ ticked; then the tree changes
// under the list; then the deletion on `workers` threads.
Result HostileDeletion(unsigned workers, QString& problem) {
    TempTree t;
    TempTree outside;
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 8; ++f) t.touch("f" + std::to_string(d) + "/p" + std::to_string(f) + ".tmp", "plain");
    t.touch("f1/a.tmp", "one file, two names in two folders");
    t.mkdir("f2");
    if (::link(t.path("f1/a.tmp").c_str(), t.path("f2/a.bak").c_str()) != 0) problem = "link";
    t.touch("f3/draft.~~~", "listed twice");
    t.touch("f4/ro.tmp", "read-only", 0444);
    t.touch("f5/kept.tmp", "marked under one name");
    t.mkdir("f6");
    if (::link(t.path("f5/kept.tmp").c_str(), t.path("f6/kept.bak").c_str()) != 0) problem = "link";
    t.touch("f7/busy.tmp", "held open");
    t.touch("f8/changed.tmp", "as listed");
    t.touch("f9/swapped.tmp", "in a folder swapped for a link");
    outside.touch("swapped.tmp", "outside", 0444);
    test::useDrives("C=" + t.root());

    WindowState w;
    test::SetUpHeadless(w, {1, 3, 4, 7});
    SearchTempFiles(w);
    ResultList& list = w.results;
    for (int r = 0; r < list.RowCount(); ++r)
        if (list.RowText(r) == "C:\\f5\\kept.tmp") PressResultRow(w, r);

    test::FileHolder holder;
    if (!holder.Open(t.path("f7/busy.tmp"))) problem = "holder";
    {
        const int fd = ::open(t.path("f8/changed.tmp").c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0 || ::write(fd, "rewritten", 9) != 9) problem = "rewrite";
        if (fd >= 0) ::close(fd);
    }
    if (std::rename(t.path("f9").c_str(), t.path("f9.was").c_str()) != 0) problem = "rename";
    t.symlink(outside.root(), "f9");

    DeletionControl control;
    control.workers = workers;
    std::vector<DeletionOutcome> outcomes;
    const DeletionCounts counts = DeleteListedRows(list, &control, &outcomes);
    holder.Release();
    Result result;
    for (DeletionOutcome o : outcomes) result.outcomes.push_back(static_cast<int>(o));
    result.report = {counts.found, counts.deleted, counts.notDeleted};
    result.names = NamesOf(t);
    if (outside.read("swapped.tmp") != "outside") problem = "outside touched";
    if (control.done.load() != static_cast<std::size_t>(list.RowCount())) problem = "not every row handled";
    return result;
}

}  // namespace

class ParallelDeletionTest : public QObject {
    Q_OBJECT
private slots:
    void sameOutcomesOnEveryWorkerCount_data();
    void sameOutcomesOnEveryWorkerCount();
    void stopLeavesAnExactReport_data();
    void stopLeavesAnExactReport();
};

void ParallelDeletionTest::sameOutcomesOnEveryWorkerCount_data() {
    QTest::addColumn<unsigned>("workers");
    QTest::newRow("2 workers") << 2u;
    QTest::newRow("4 workers") << 4u;
    QTest::newRow("8 workers, more than the folders of some kinds") << 8u;
}

void ParallelDeletionTest::sameOutcomesOnEveryWorkerCount() {
    QFETCH(unsigned, workers);
    QString problem;
    const Result one = HostileDeletion(1, problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const Result several = HostileDeletion(workers, problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(several.outcomes, one.outcomes);
    QCOMPARE(several.report, one.report);
    QCOMPARE(several.names, one.names);
    // What the one-thread deletion does, spelled out: the marked file (both its names), the held
    // file, the changed one and the one in the swapped folder stay; the read-only file goes (as
    // its owner may), the file under two names and the one listed twice go, and so does every
    // plain file.
    const auto stays = [&one](const std::string& name) {
        return std::find(one.names.begin(), one.names.end(), name) != one.names.end();
    };
    for (const char* kept : {"f5/kept.tmp", "f6/kept.bak", "f7/busy.tmp", "f8/changed.tmp", "f9.was/swapped.tmp"})
        QVERIFY2(stays(kept), kept);
    for (const char* gone : {"f1/a.tmp", "f2/a.bak", "f3/draft.~~~", "f4/ro.tmp", "f0/p0.tmp", "f29/p7.tmp"})
        QVERIFY2(!stays(gone), gone);
    // Rows: 30 x 8 plain, a.tmp, a.bak, draft twice, ro, kept.tmp, kept.bak, busy, changed,
    // swapped; not deleted: the two kept names, busy, changed, and the 9 files of the swapped folder.
    QCOMPARE(one.report, (std::vector<int>{250, 237, 13}));
}

void ParallelDeletionTest::stopLeavesAnExactReport_data() {
    QTest::addColumn<unsigned>("workers");
    for (unsigned workers : {1u, 2u, 4u}) QTest::newRow(qPrintable(QString("%1 workers").arg(workers))) << workers;
}

void ParallelDeletionTest::stopLeavesAnExactReport() {
    QFETCH(unsigned, workers);
    constexpr int kFolders = 40;
    constexpr int kFiles = 25;
    TempTree t;
    for (int d = 0; d < kFolders; ++d)
        for (int f = 0; f < kFiles; ++f) t.touch("d" + std::to_string(d) + "/f" + std::to_string(f) + ".tmp");
    test::useDrives("C=" + t.root());
    WindowState w;
    test::SetUpHeadless(w, {3});
    SearchTempFiles(w);
    const ResultList& list = w.results;
    QCOMPARE(list.RowCount() >= kFolders * kFiles, true);

    // Stopped when 300 rows have been reached, from whichever thread reaches the 300th.
    DeletionControl control;
    control.workers = workers;
    std::atomic<int> reached{0};
    control.beforeRow = [&](std::size_t) {
        if (reached.fetch_add(1) + 1 == 300) control.stop = true;
    };
    std::vector<DeletionOutcome> outcomes;
    const DeletionCounts counts = DeleteListedRows(list, &control, &outcomes);

    int gone = 0;
    std::size_t handled = 0;
    for (int r = 0; r < list.RowCount(); ++r) {
        const std::string& text = list.RowText(r);
        const DeletionOutcome o = outcomes[static_cast<std::size_t>(r)];
        if (o != DeletionOutcome::NotReached) ++handled;
        if (text.empty()) continue;
        const std::string linux = platform::ToLinuxPath(text).value_or("");
        const bool exists = ::access(linux.c_str(), F_OK) == 0;
        // Each row's outcome is what the disk shows: deleted and gone, or not reached and there.
        QVERIFY2(o == (exists ? DeletionOutcome::NotReached : DeletionOutcome::Deleted), text.c_str());
        if (!exists) ++gone;
    }
    QCOMPARE(counts.found, kFolders * kFiles);
    QCOMPARE(counts.deleted, gone);
    QCOMPARE(counts.notDeleted, counts.found - gone);
    QCOMPARE(control.done.load(), handled);
    // The row the progress shows is one a thread handled, not merely the count's position.
    const std::size_t current = control.current.load();
    QVERIFY(current < outcomes.size() && outcomes[current] != DeletionOutcome::NotReached);
    // Each thread stops at its next row: the 299 rows reached before the stop, and at most one
    // more on each other thread.
    QVERIFY2(handled >= 299 && handled < 299 + workers, std::to_string(handled).c_str());
}

QTEST_GUILESS_MAIN(ParallelDeletionTest)
#include "parallel_deletion_test.moc"
