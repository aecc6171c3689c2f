// The commands with their long part on a worker thread and their end step posted back to this
// thread's event loop, as the window runs them (without widgets, so the threads run under
// ThreadSanitizer in full): one command at a time, nothing kept for later, stop and progress.
#include <QCoreApplication>
#include <QtTest>

#include "commands/delete_command.h"
#include "commands/documents_command.h"
#include "commands/search_command.h"
#include "commands/window_state.h"
#include "support/fixture_trees.h"
#include "support/headless_window.h"
#include "support/hold.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Runs the worker's end steps on this thread, as the window does.
class Owner : public QObject {
    Q_OBJECT
public:
    explicit Owner(CommandWorker& worker) : worker_(worker) {}
public slots:
    void commandEnded() { worker_.Finish(); }
private:
    CommandWorker& worker_;
};

// A window state whose commands end through this thread's event loop.
struct ThreadedState {
    WindowState w;
    Owner owner{w.worker};
    ThreadedState() {
        SetUpHeadless(w, {3});   // no settings store here
        w.worker.SetPoster([this] { QMetaObject::invokeMethod(&owner, "commandEnded", Qt::QueuedConnection); });
    }
};

}  // namespace

class LiveCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void searchEndsThroughTheEventLoop();
    void oneCommandAtATime();
    void stoppedSearchKeepsWholeOrder();
    void stoppedDeletionReportsWhatHappened();
};

void LiveCommandsTest::searchEndsThroughTheEventLoop() {
    TempTree tree;
    MakeOneMatchPerFolder(tree, 20);
    useDrives("C=" + tree.path("c"));
    ThreadedState t;
    SearchTempFiles(t.w);
    QVERIFY(t.w.Busy());
    QCOMPARE(t.w.Label3, std::string(kSearching));
    QTRY_VERIFY(!t.w.Busy());
    QCOMPARE(t.w.Label3, std::string(kSearchFinished));
    QCOMPARE(t.w.Label1, std::string("20"));
    QCOMPARE(t.w.results.RowCount(), 21);
}

void LiveCommandsTest::oneCommandAtATime() {
    TempTree tree;
    MakeOneMatchPerFolder(tree, 5);
    useDrives("C=" + tree.path("c"));
    ThreadedState t;
    SearchTempFiles(t.w);
    t.w.WaitForCommand();
    const std::vector<std::string> listed = rowsOf(t.w.results);

    Hold hold(1);
    t.w.hooks.walkReaders = 1;   // one reader: the hold is exact
    t.w.hooks.afterFolder = [&hold] { hold.reach(); };
    SearchTempFiles(t.w);
    QTRY_VERIFY(hold.reached());
    // While the search runs: no deletion, reset, press, second search or tick is taken.
    DeleteListedFiles(t.w);
    ResetResults(t.w);
    PressResultRow(t.w, 0);
    SearchTempFiles(t.w);
    ClearRecentDocuments(t.w);
    t.w.SetTicked(1, true);
    QVERIFY(!t.w.Ticked(1));
    QCOMPARE(t.w.activity(), Activity::Searching);
    hold.release();
    t.w.WaitForCommand();
    QCoreApplication::processEvents();
    QCOMPARE(rowsOf(t.w.results), listed);
    QCOMPARE(MatchesLeft(tree, 5), 5);
    QVERIFY(!t.w.Busy());
}

void LiveCommandsTest::stoppedSearchKeepsWholeOrder() {
    TempTree tree;
    MakeOneMatchPerFolder(tree, 30);
    useDrives("C=" + tree.path("c"));
    ThreadedState t;
    SearchTempFiles(t.w);
    t.w.WaitForCommand();
    const std::vector<std::string> whole = rowsOf(t.w.results);

    Hold hold(6);
    t.w.hooks.walkReaders = 1;   // one reader: the hold is exact
    t.w.hooks.afterFolder = [&hold] { hold.reach(); };
    SearchTempFiles(t.w);
    QTRY_VERIFY(hold.reached());
    QVERIFY(t.w.Progress() >= 1);
    t.w.StopCommand();
    hold.release();
    QTRY_VERIFY(!t.w.Busy());
    QCOMPARE(t.w.Label3, std::string(kSearchStopped));
    // Every row found stands where the whole search put it, relative to the others.
    std::size_t at = 0;
    int listed = 0;
    for (const std::string& row : rowsOf(t.w.results)) {
        if (row.empty()) continue;
        ++listed;
        while (at < whole.size() && whole[at] != row) ++at;
        QVERIFY2(at < whole.size(), row.c_str());
        ++at;
    }
    QVERIFY(listed >= 5 && listed < 30);
}

void LiveCommandsTest::stoppedDeletionReportsWhatHappened() {
    TempTree tree;
    MakeOneMatchPerFolder(tree, 6);
    useDrives("C=" + tree.path("c"));
    ThreadedState t;
    SearchTempFiles(t.w);
    t.w.WaitForCommand();

    Hold hold(3);
    t.w.hooks.beforeRow = [&hold](std::size_t) { hold.reach(); };
    DeleteListedFiles(t.w);
    QTRY_VERIFY(hold.reached());
    QCOMPARE(t.w.Progress(), std::uint64_t{2});
    ShowProgress(t.w);
    QCOMPARE(t.w.Label3, std::string("удаление 15%"));   // 2 of the 13 rows
    StopRunningCommand(t.w);
    // Until it has stopped, the status says it is stopping, whatever the progress.
    QCOMPARE(t.w.Label3, std::string(kStopping));
    ShowProgress(t.w);
    QCOMPARE(t.w.Label3, std::string(kStopping));
    hold.release();
    QTRY_VERIFY(!t.w.Busy());
    QCOMPARE(rowsOf(t.w.results), (std::vector<std::string>{"Отчет Kelvane", " ", "Файлов найдено - 6",
                                                            "Файлов удалено - 2", "Файлов не удалялось - 4"}));
    // The status says the deletion was stopped: the files not reached are no failures.
    QCOMPARE(t.w.Label3, std::string(kDeletionStoppedStatus));
    QCOMPARE(MatchesLeft(tree, 6), 4);
}

QTEST_GUILESS_MAIN(LiveCommandsTest)
#include "live_commands_test.moc"
