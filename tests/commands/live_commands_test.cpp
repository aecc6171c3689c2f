// The commands with their long part on a worker thread and their end step posted back to this
// thread's event loop, as the window runs them (without widgets, so the threads run under
// ThreadSanitizer in full): one command at a time, nothing kept for later, stop and progress, and
// a command whose thread cannot be started.
#include <QCoreApplication>
#include <QtTest>

#include <cstring>
#include <sys/resource.h>
#include <system_error>

#include "commands/delete_command.h"
#include "commands/documents_command.h"
#include "commands/mask_commands.h"
#include "commands/search_command.h"
#include "commands/window_state.h"
#include "support/fixture_trees.h"
#include "support/headless_window.h"
#include "support/hold.h"
#include "support/rows.h"
#include "support/self_exec.h"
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

// What a command that cannot start leaves, checked in a child that may start no thread: the
// command throws, nothing is busy, the status label says what it said before the command, and
// the list is as the command's first step left it. 0 when all holds; else which check failed.
template <class Command>
int NoThreadFor(WindowState& w, const std::string& status, Command command) {
    bool threw = false;
    try {
        command();
    } catch (const std::system_error&) {
        threw = true;
    }
    if (!threw) return 1;
    if (w.Busy() || w.activity() != Activity::Idle) return 2;
    if (w.Label3 != status) return 3;
    if (w.StopRequested() || w.Progress() != 0 || w.ProgressTotal() != 0 || w.statusBeforePress) return 4;
    return 0;
}

// Run by a forked child that starts this program afresh (test::SelfExec) with no thread to be
// had: 0 when every command fails to start cleanly and the state then still takes commands.
int NoThreadInChild() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 90;
    WindowState w;
    SetUpHeadless(w, {3});
    w.worker.SetPoster([] {});   // every command asks for a thread
    w.SetLabel3(std::string(kSearchFinished));
    // The press on the search button changes the status before the search starts.
    SearchButtonPressed(w);
    if (w.Label3 != kSearching) return 91;
    if (const int rc = NoThreadFor(w, std::string(kSearchFinished), [&] { SearchButtonClicked(w); })) return 10 + rc;
    if (rowsOf(w.results) != std::vector<std::string>{""}) return 20;   // the search emptied it first
    if (const int rc = NoThreadFor(w, std::string(kSearchFinished), [&] { SearchTempFiles(w); })) return 30 + rc;
    if (const int rc = NoThreadFor(w, std::string(kSearchFinished), [&] { DeleteListedFiles(w); })) return 40 + rc;
    if (const int rc = NoThreadFor(w, std::string(kSearchFinished), [&] { ClearRecentDocuments(w); })) return 50 + rc;
    // Nothing is left busy: the same state runs a whole search on this thread.
    w.worker.SetPoster(nullptr);
    SearchTempFiles(w);
    if (w.Busy() || w.Label3 != kSearchFinished || w.Label1 != "5") return 60;
    return 0;
}

}  // namespace

class LiveCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void searchEndsThroughTheEventLoop();
    void oneCommandAtATime();
    void heldDeletionTakesNothingElse();
    void stoppedSearchKeepsWholeOrder();
    void stoppedDeletionReportsWhatHappened();
    void noThreadLeavesNothingBusy();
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

void LiveCommandsTest::heldDeletionTakesNothingElse() {
    TempTree tree;
    MakeOneMatchPerFolder(tree, 6);
    tree.touch("data/RecentDocuments/letter.desktop", "[Desktop Entry]\n");
    setEnv("XDG_DATA_HOME", tree.path("data").c_str());
    useDrives("C=" + tree.path("c"));
    ThreadedState t;
    SearchTempFiles(t.w);
    t.w.WaitForCommand();
    PressResultRow(t.w, 1);   // the second file is kept
    const std::vector<std::string> listed = rowsOf(t.w.results);
    const std::string count = t.w.Label1;
    const std::string status = t.w.Label3;

    Hold hold(3);
    t.w.hooks.beforeRow = [&hold](std::size_t) { hold.reach(); };
    DeleteListedFiles(t.w);
    QTRY_VERIFY(hold.reached());
    // Two rows are handled and the worker reads the list in place. No command and no press on the
    // list changes anything now: not the rows, their marks, the labels, the boxes or any file. (The
    // search button is Стоп meanwhile: a click on it stops the deletion, see stoppedDeletionReportsWhatHappened.)
    DeleteListedFiles(t.w);
    SearchButtonPressed(t.w);
    SearchTempFiles(t.w);
    ResetResults(t.w);
    ClearRecentDocuments(t.w);
    for (int row = -1; row <= t.w.results.RowCount(); ++row) PressResultRow(t.w, row);
    for (int box = 1; box <= 8; ++box) t.w.SetTicked(box, !t.w.Ticked(box));
    LoadMaskSettings(t.w);
    QCOMPARE(t.w.activity(), Activity::Deleting);
    QCOMPARE(rowsOf(t.w.results), listed);
    QCOMPARE(t.w.Label1, count);
    QCOMPARE(t.w.Label3, status);
    QVERIFY(!t.w.statusBeforePress);
    for (int box = 1; box <= 8; ++box) QCOMPARE(t.w.Ticked(box), box == 3);
    QCOMPARE(MatchesLeft(tree, 6), 5);
    QVERIFY(tree.exists("data/RecentDocuments/letter.desktop"));

    hold.release();
    QTRY_VERIFY(!t.w.Busy());
    // The deletion went on as if nothing had been tried meanwhile.
    QCOMPARE(rowsOf(t.w.results), reportRows(6, 5, 1));
    QCOMPARE(MatchesLeft(tree, 6), 1);
    QVERIFY(tree.exists("c/a1/x1.tmp"));
    QCOMPARE(t.w.Label3, status);
    QVERIFY(tree.exists("data/RecentDocuments/letter.desktop"));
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

void LiveCommandsTest::noThreadLeavesNothingBusy() {
    TempTree tree;
    MakeOneMatchPerFolder(tree, 5);
    useDrives("C=" + tree.path("c"));
    // The limit on processes binds only a user without the right to pass it: root's child drops
    // to nobody first.
    const SelfExec child({"no-thread"});
    QCOMPARE(runUnprivileged([&] { return child.exec(); }), 0);
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "no-thread") == 0)
        return NoThreadInChild();
    QCoreApplication app(argc, argv);
    LiveCommandsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "live_commands_test.moc"
