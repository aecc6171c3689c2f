/*
 * Checks a search for temporary files by running it on small directory trees that stand in for
 * drive C: and reading back the window state it leaves. A typical test builds a tree, maps it with
 * useDrives, ticks boxes on a headless Window, calls SearchTempFiles and compares rows, labels and
 * finder settings. The drive mapping and the ticks must be in place before the search starts.
 * Except in the last test, results are read as soon as the call returns. That last test blocks the
 * reading of package lists and runs an event loop, so that the search ends later, as it does in a
 * real window.
 */
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/window_state.h"
#include "commands/search_command.h"
#include "platform/package_files.h"
#include "support/headless_window.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::padded;
using kelvane::test::rowsOf;
using Rows = std::vector<std::string>;

namespace {

// Records what the commands ask of the widgets, in order.
class RecordingView : public WindowView {
public:
    std::vector<std::string> events;
    void labelsChanged() override { events.push_back("labels"); }
    void buttonsChanged() override { events.push_back("buttons"); }
    void focusResultList() override { events.push_back("focus"); }
    void repaintResultList() override { events.push_back("repaint"); }
};

// A headless window state with the given boxes ticked, whose view records what it is told.
struct Window : test::HeadlessWindow {
    RecordingView view;
    // The base constructor ticks the boxes before the view is attached, so those first ticks are
    // not recorded in events.
    explicit Window(std::initializer_list<int> ticked) : HeadlessWindow(ticked) { w.SetView(&view); }
};

// Holds every read of a package list (as a hung network file system would) until released, and
// for kHeldFor at most: a search that waits for the lists on its caller's thread comes back late,
// not never.
class HeldLists {
public:
    // Must stay well above the 3000 ms that listsNeverReadOnTheWindowsThread allows, or a search
    // that blocks its caller would still pass.
    static constexpr std::chrono::seconds kHeldFor{10};
    HeldLists() {
        // A search can take over lists that were read earlier. It would then start no read and
        // never reach the hook.
        platform::PackageFiles::ForgetForTests();
        // The hook holds its own reference to the state, so a read still blocked in wait() keeps a
        // valid mutex and condition variable after this object is gone.
        platform::PackageFiles::SetBeforeReadForTests([state = state_] { state->wait(); });
    }
    ~HeldLists() {
        // Opens the gate before the hook is removed, so a read still waiting goes on at once and
        // does not sit out the rest of kHeldFor.
        release();
        platform::PackageFiles::SetBeforeReadForTests({});
    }
    HeldLists(const HeldLists&) = delete;
    HeldLists& operator=(const HeldLists&) = delete;
    bool reached() const {
        const std::lock_guard lock(state_->mutex);
        return state_->reached;
    }
    void release() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        // Notified after the lock is dropped, so a woken reader can take the mutex straight away.
        // The flag itself was set under the lock, so a reader about to sleep cannot miss it.
        state_->open.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable open;
        bool reached = false;
        bool released = false;
        // Runs on whichever thread reads a list. It reports its arrival first, then sleeps until
        // released or until the time is up. Once released is set, later reads pass without
        // sleeping, because wait_for tests the predicate before it waits.
        void wait() {
            std::unique_lock lock(mutex);
            reached = true;
            open.wait_for(lock, kHeldFor, [this] { return released; });
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs a command's end step on this thread when its event loop gets to it. Called by name, so
// that nothing of the test's own crosses from the worker through Qt's queue unseen.
class EndStep : public QObject {
    Q_OBJECT
public:
    explicit EndStep(CommandWorker& worker) : worker_(worker) {}
public slots:
    // Has to stay a slot with this exact name: the poster looks it up by the string
    // "commandEnded", so a rename would compile and fail only at run time.
    void commandEnded() { worker_.Finish(); }
private:
    CommandWorker& worker_;
};

}  // namespace

class SearchCommandTest : public QObject {
    Q_OBJECT
private slots:
    void groupedByMaskInTableOrder();
    void fileMatchedByTwoMasksListedTwice();
    // QtTest pairs a slot with the _data slot of the same name and runs it once per row, so the
    // two names must change together.
    void rowCountAndLabel_data();
    void rowCountAndLabel();
    void entriesOfEveryKindUnderTmp();
    void secondSearchReplacesFirst();
    void findsNothing_data();
    void findsNothing();
    void rowsKeepTheEntriesIdentity();
    void pressResultRow_data();
    void pressResultRow();
    void resetResults();
    void listsNeverReadOnTheWindowsThread_data();
    void listsNeverReadOnTheWindowsThread();
};

void SearchCommandTest::groupedByMaskInTableOrder() {
    test::TempTree tree;
    tree.touch("t.tmp");
    tree.touch("o.old");
    tree.touch("sub/t2.tmp");
    tree.touch("sub/o2.old");
    // Shares only the beginning of its extension with *.tmp and must not be listed.
    tree.touch("settings.tmpl");
    tree.touch("x.bak");
    test::useDrives("C=" + tree.root());
    Window win{3, 2};   // ticked in screen order: tmp above old
    SearchTempFiles(win.w);
    // Box 2 comes before box 3 although they were ticked as 3, 2. Inside each group a folder's own
    // files come before those of its subfolder.
    const Rows paths{"C:\\o.old", "C:\\sub\\o2.old", "C:\\t.tmp", "C:\\sub\\t2.tmp"};
    QCOMPARE(rowsOf(win.w.results), padded(paths, 13));
    QCOMPARE(win.w.Label1, std::string("4"));
    QCOMPARE(win.w.FindFile1.Directory, std::string("C:\\"));
    // The finder is left showing the last ticked mask in table order, here box 3, and not the one
    // ticked last.
    QCOMPARE(win.w.FindFile1.Filter, std::string("*.tmp"));
}

void SearchCommandTest::fileMatchedByTwoMasksListedTwice() {
    test::TempTree tree;
    tree.touch("x.~~~");
    tree.touch("y.ab~");
    tree.touch("z.~~");
    tree.touch("a.b~");
    test::useDrives("C=" + tree.root());
    Window win{7, 4};
    SearchTempFiles(win.w);
    // Two groups of two: x.~~~ matches both masks and appears in each, while a.b~ matches neither.
    const Rows paths{"C:\\x.~~~", "C:\\z.~~", "C:\\x.~~~", "C:\\y.ab~"};
    QCOMPARE(rowsOf(win.w.results), padded(paths, 13));
    // The label counts rows, not distinct files: three files matched, but x.~~~ counts twice.
    QCOMPARE(win.w.Label1, std::string("4"));
}

void SearchCommandTest::rowCountAndLabel_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("label");
    // The row count is the number of paths plus one empty trailing row, but at least 13: 3 + 1 is
    // padded to 13, 12 + 1 is exactly 13, and 20 + 1 gives 21. With nothing found the label is not
    // even set to 0.
    QTest::newRow("none found: 13 empty rows, label kept") << 0 << 13 << "before";
    QTest::newRow("3 paths: 13 rows, \"3\"") << 3 << 13 << "3";
    QTest::newRow("12 paths: trailing row only, 13 rows") << 12 << 13 << "12";
    QTest::newRow("20 paths: 21 rows, \"20\"") << 20 << 21 << "20";
}

void SearchCommandTest::rowCountAndLabel() {
    QFETCH(int, files);
    QFETCH(int, rows);
    QFETCH(QString, label);
    test::TempTree tree;
    tree.touch("readme.txt");
    Rows paths;
    for (int i = 0; i < files; ++i) {
        // Counting from 100 keeps all names equally long, so creation order and alphabetical order
        // agree (f100 to f119) and paths can be compared row by row.
        const std::string name = "f" + std::to_string(100 + i) + ".bak";
        tree.touch(name);
        paths.push_back("C:\\" + name);
    }
    test::useDrives("C=" + tree.root());
    Window win{1};
    win.w.Label1 = "before";
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), padded(paths, static_cast<std::size_t>(rows)));
    QCOMPARE(win.w.results.RowCount(), rows);
    QCOMPARE(QString::fromStdString(win.w.Label1), label);
}

void SearchCommandTest::entriesOfEveryKindUnderTmp() {
    test::TempTree tree;
    tree.touch(".h.tmp", "", 0444);     // hidden and read-only: listed
    tree.symlink(".h.tmp", "l.tmp");    // a link: system, not listed
    tree.mkfifo("p.tmp");               // a FIFO: system, not listed
    tree.touch("w.tmp/in.tmp");         // a folder: listed and searched inside
    tree.symlink("w.tmp", "lw");        // a link to a folder: not walked
    test::useDrives("C=" + tree.root());
    Window win{3};
    SearchTempFiles(win.w);
    // in.tmp appears once, under its real folder. Walking the link lw would add a second row for
    // it.
    const Rows paths{"C:\\.h.tmp", "C:\\w.tmp", "C:\\w.tmp\\in.tmp"};
    QCOMPARE(rowsOf(win.w.results), padded(paths, 13));
}

void SearchCommandTest::secondSearchReplacesFirst() {
    test::TempTree tree;
    Rows tmpPaths;
    for (int i = 0; i < 20; ++i) tree.touch("f" + std::to_string(100 + i) + ".bak");
    tree.touch("only.tmp");
    tree.touch("sub/other.tmp");
    test::useDrives("C=" + tree.root());
    Window win{1};
    SearchTempFiles(win.w);
    QCOMPARE(win.w.results.RowCount(), 21);
    // Row 0 is where only.tmp lands in the next search, so a mark that stayed with the row number
    // would show up there. Row 19 lies beyond the 13 rows of the second result.
    PressResultRow(win.w, 0);
    PressResultRow(win.w, 19);
    QVERIFY(HasKeepMark(win.w.results.RowText(19)));

    win.w.SetTicked(1, false);
    win.w.SetTicked(3, true);
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), padded({"C:\\only.tmp", "C:\\sub\\other.tmp"}, 13));
    QCOMPARE(win.w.Label1, std::string("2"));
}

void SearchCommandTest::findsNothing_data() {
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QString>("searchRoot");
    QTest::addColumn<QString>("label1");       // before the search; the search leaves it
    QTest::addColumn<bool>("indicatorOff");    // the delete button disabled and red before the search
    QTest::addColumn<bool>("onlyTheseEvents"); // the view hears nothing else (else: these end what it hears)
    QTest::newRow("no mask ticked") << QList<int>{} << "C:\\" << "7" << true << true;
    QTest::newRow("no drive selected, every mask ticked")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << ":\\" << "0" << false << false;
}

void SearchCommandTest::findsNothing() {
    QFETCH(QList<int>, ticked);
    QFETCH(QString, searchRoot);
    QFETCH(QString, label1);
    QFETCH(bool, indicatorOff);
    QFETCH(bool, onlyTheseEvents);
    test::TempTree tree;
    tree.touch("a.bak");
    test::useDrives("C=" + tree.root());
    // Window has no default constructor, so the empty braces pass an empty list and nothing is
    // ticked.
    Window win{};
    for (int box : ticked) win.w.SetTicked(box, true);
    win.w.SearchRoot = searchRoot.toStdString();
    win.w.Label1 = label1.toStdString();
    if (indicatorOff) {
        win.w.Label3 = "стоп";
        win.w.SetDeleteIndicator(false, CaptionColor::Red);
    }
    // Drops whatever the setup above sent to the view, so that only the search's own events are
    // compared.
    win.view.events.clear();
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), Rows(13));
    QCOMPARE(QString::fromStdString(win.w.Label1), label1);
    QCOMPARE(win.w.Label3, std::string("поиск окончен"));
    QVERIFY(win.w.deleteEnabled);
    QCOMPARE(win.w.deleteCaption, CaptionColor::Black);
    // The view hears the labels before it is focused and repainted, and the button last.
    const Rows expected{"labels", "focus", "repaint", "buttons"};
    const auto& ev = win.view.events;
    if (onlyTheseEvents) {
        QCOMPARE(ev, expected);
    } else {
        // Keeps ev.end() - 3 inside the vector; a failed QVERIFY leaves the test before the next
        // line.
        QVERIFY(ev.size() >= 4);
        QCOMPARE(Rows(ev.end() - 3, ev.end()), Rows(expected.end() - 3, expected.end()));
    }
}

void SearchCommandTest::rowsKeepTheEntriesIdentity() {
    test::TempTree tree;
    tree.touch("d/a.bak");
    tree.touch("b.bak");
    test::useDrives("C=" + tree.root());
    Window win{1};
    SearchTempFiles(win.w);
    QCOMPARE(rowsOf(win.w.results), padded({"C:\\b.bak", "C:\\d\\a.bak"}, 13));
    // Identifies each path afresh and expects the row to carry the same inodes and device that the
    // search stored.
    for (int r = 0; r < 2; ++r) {
        platform::EntryIdentity now;
        QCOMPARE(platform::IdentifyPath(win.w.results.RowText(r), now), platform::ERROR_SUCCESS);
        QCOMPARE(win.w.results.RowIdentity(r).inodes, now.inodes);
        QCOMPARE(win.w.results.RowIdentity(r).device, now.device);
    }
    // Row 1 is C:\d\a.bak, which lies one folder deep, and its identity holds two inodes.
    QCOMPARE(win.w.results.RowIdentity(1).inodes.size(), std::size_t{2});
    // Row 2 is the first one after the paths; rows without an entry carry no identity.
    QVERIFY(win.w.results.RowIdentity(2).empty());
}

void SearchCommandTest::pressResultRow_data() {
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("a listed path toggles") << 13 << 1 << true;
    QTest::newRow("no row under the point") << 13 << -1 << false;
    QTest::newRow("row beyond the last") << 13 << 13 << false;
    QTest::newRow("the trailing empty row stays empty") << 13 << 2 << false;
    QTest::newRow("a filler row stays empty") << 13 << 12 << false;
    // The single row does hold a path here, so it is the length of the list that makes the press
    // do nothing.
    QTest::newRow("a list of one row ignores presses") << 1 << 0 << false;
}

void SearchCommandTest::pressResultRow() {
    QFETCH(int, rowCount);
    QFETCH(int, row);
    QFETCH(bool, toggles);
    WindowState w;
    test::SetUpHeadless(w);
    if (rowCount > 1) {
        w.results.AppendPath("C:\\a.tmp");
        w.results.AppendPath("C:\\b.tmp");
        w.results.PadTo(rowCount);
    } else {
        w.results.SetRowText(0, "C:\\only.tmp");
    }
    const Rows before = rowsOf(w.results);
    PressResultRow(w, row);
    Rows expected = before;
    // The row is used as an index only when a toggle is expected; for the -1 and 13 cases it would
    // be out of range.
    if (toggles) expected[static_cast<std::size_t>(row)] = std::string(KeepMark) + before[static_cast<std::size_t>(row)];
    QCOMPARE(rowsOf(w.results), expected);
    // A second press takes the mark off again, so the list must be back to its first state in
    // every case.
    PressResultRow(w, row);
    QCOMPARE(rowsOf(w.results), before);
}

void SearchCommandTest::resetResults() {
    test::TempTree tree;
    tree.touch("a.bak");
    test::useDrives("C=" + tree.root());
    Window win{1};
    SearchTempFiles(win.w);
    QCOMPARE(win.w.Label1, std::string("1"));
    ResetResults(win.w);
    // A reset leaves one empty row, not the 13 that a search pads to.
    QCOMPARE(rowsOf(win.w.results), Rows{""});
    QCOMPARE(win.w.Label1, std::string("0"));
    QCOMPARE(win.w.Label3, std::string("поиск окончен"));
}

void SearchCommandTest::listsNeverReadOnTheWindowsThread_data() {
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<bool>("ownHandlers");   // the finder has handlers: it runs on this thread, mask by mask
    QTest::addColumn<bool>("stop");          // Escape while the lists are held
    QTest::newRow("no type ticked: no list is read") << QList<int>{} << false << false;
    QTest::newRow("no type ticked, a finder with handlers: no list is read") << QList<int>{} << true << false;
    QTest::newRow("a finder with handlers: the lists are read on the worker") << QList<int>{1} << true << false;
    QTest::newRow("a finder with handlers, Escape while the lists are held") << QList<int>{1} << true << true;
}

// Package lists whose read hangs never hold the window's thread: a search that can list nothing
// reads none, and a finder with handlers of its own has them read on the worker, which Escape
// gives up on.
void SearchCommandTest::listsNeverReadOnTheWindowsThread() {
    QFETCH(QList<int>, ticked);
    QFETCH(bool, ownHandlers);
    QFETCH(bool, stop);
    test::TempTree tree;
    tree.touch("mine.bak");
    tree.touch("usr/owned.bak");
    test::TempTree admin;
    // The list names the files by their real paths in the tree, not by their C: names. Only
    // owned.bak is in it, so mine.bak has to stay unmarked.
    admin.touch("info/pkg.list", "/.\n" + tree.path("usr") + "\n" + tree.path("usr/owned.bak") + "\n");
    test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    test::useDrives("C=" + tree.root());
    // Declared before win and therefore destroyed after it: in the Escape case the read is still
    // held while the window state goes away.
    HeldLists held;
    Window win{};
    for (int box : ticked) win.w.SetTicked(box, true);
    int runs = 0;
    if (ownHandlers) win.w.FindFile1.BeforeExecute = [&runs](TFindFile&) { ++runs; };
    // The end steps come back through this thread's event loop, as in the window.
    WindowState& w = win.w;
    EndStep endStep(w.worker);
    // The queued call runs on the thread endStep lives in, and only when its event loop turns, so
    // Finish cannot run before the first QTRY_VERIFY below.
    w.worker.SetPoster([&endStep] { QMetaObject::invokeMethod(&endStep, "commandEnded", Qt::QueuedConnection); });

    QElapsedTimer timer;
    timer.start();
    SearchTempFiles(w);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString("the search held this thread %1 ms").arg(timer.elapsed())));
    // The finder has already run once per ticked mask, on this thread, by the time the call
    // returns; only the package lists are still awaited.
    QCOMPARE(runs, int(ticked.size()));
    if (ticked.isEmpty()) {
        QVERIFY(!w.Busy());
        // The hook sets reached before it blocks, so false here means that no list read got as far
        // as the hook.
        QVERIFY(!held.reached());
        QCOMPARE(rowsOf(w.results), Rows(13));
        QCOMPARE(w.Label3, std::string("поиск окончен"));
        return;
    }
    QVERIFY(w.Busy());
    // Waits until a read is really blocked, so that the Escape or the release below meets a read
    // in progress.
    QTRY_VERIFY(held.reached());
    QCOMPARE(w.Label3, std::string(kSearching));
    if (stop) {
        // The lists stay held on this path. QTRY_VERIFY gives up after five seconds by default,
        // sooner than the hold runs out, so Busy has to clear through the stop and not through the
        // read ending.
        StopRunningCommand(w);
    } else {
        held.release();
    }
    QTRY_VERIFY(!w.Busy());
    if (stop) {
        // The finder had already matched mine.bak and owned.bak, yet a stopped search shows
        // neither: without the lists it could not tell which rows to mark.
        QCOMPARE(rowsOf(w.results), Rows(13));
        QCOMPARE(w.Label3, std::string(kSearchStopped));
    } else {
        QCOMPARE(rowsOf(w.results), padded({"C:\\mine.bak", std::string(KeepMark) + "C:\\usr\\owned.bak"}, 13));
        QCOMPARE(w.Label3, std::string("поиск окончен"));
    }
}

// Sets up a QCoreApplication, so no display is needed, while QTRY_VERIFY still has an event loop
// to deliver the queued end step.
QTEST_GUILESS_MAIN(SearchCommandTest)
#include "search_command_test.moc"
