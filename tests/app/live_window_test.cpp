// The window stays alive while a command runs off its thread: one command at a time (every click
// that would change the list, the files or the settings takes nothing, then or later; a press on a
// risky box shows no warning), the count follows a held search, Escape and the search button (its
// face then Стоп) stop a search or a deletion and the status says so, and closing waits for the
// command to stop between two files. The worker is held at a defined point by a hook, never by
// sleeping.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "app/mainform.h"
#include "app/program.h"
#include "app/picture_button.h"
#include "app/result_grid.h"
#include "app/status_region.h"
#include "commands/search_command.h"
#include "support/activity_bus.h"
#include "support/fixture_trees.h"
#include "support/hold.h"
#include "support/rows.h"
#include "support/window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The rows a whole search lists (the same tree, searched without a hold).
std::vector<std::string> WholeSearch(TMainform& w) {
    SearchTempFiles(w.State());
    w.State().WaitForCommand();
    return rowsOf(w.State().results);
}

// True when every row of part stands in whole, in the same order.
bool InOrderWithin(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    std::size_t at = 0;
    for (const std::string& row : part) {
        if (row.empty()) continue;
        while (at < whole.size() && whole[at] != row) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

// What this program writes to standard error while it lives.
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        if (file_.open()) ::dup2(file_.handle(), 2);
    }
    ~StandardErrorCapture() { restore(); }
    QString text() {
        restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

}  // namespace

class LiveWindowTest : public QObject {
    Q_OBJECT
private slots:
    void clicksDuringASearchChangeNothing();
    void countFollowsAHeldSearch();
    void escapeStopsASearch_data();
    void escapeStopsASearch();
    void escapeStopsADeletion_data();
    void escapeStopsADeletion();
    void closingDuringADeletionKeepsTheRest();
    void closingWhileDocumentsWaitsForAHungBus();
    void signalClosesLikeExit_data();
    void signalClosesLikeExit();
};

void LiveWindowTest::clicksDuringASearchChangeNothing() {
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 10);
    f.tree.touch("data/RecentDocuments/doc.desktop", "x");
    setEnv("XDG_DATA_HOME", f.tree.path("data").c_str());
    StoreDefaultMasks();
    StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, "tmp", 1);
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.State().Ticked(3));
    const std::vector<std::string> whole = WholeSearch(w);
    QCOMPARE(whole.size(), std::size_t{13});

    Hold hold(2);
    w.State().hooks.walkReaders = 1;   // one reader: the hold is exact
    w.State().hooks.afterFolder = [&hold] { hold.reach(); };
    w.findChild<QAction*>("N6")->trigger();
    QTRY_VERIFY(hold.reached());
    QVERIFY(w.State().Busy());
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("   идет поиск"));

    // Every way to change the list, the files or the settings is closed while the search runs.
    mouse(QTest::MouseClick, Button(w, "MTranBtn4"), Qt::LeftButton);   // delete
    mouse(QTest::MouseClick, Button(w, "MTranBtn2"), Qt::LeftButton);   // reset
    mouse(QTest::MouseClick, Button(w, "MTranBtn3"), Qt::LeftButton);   // documents
    for (const char* item : {"N6", "N8", "N9"}) {
        QVERIFY2(!w.findChild<QAction*>(item)->isEnabled(), item);
        w.findChild<QAction*>(item)->trigger();
    }
    auto* box = w.findChild<QCheckBox*>("CheckBox1");
    QVERIFY(!box->isEnabled());
    mouse(QTest::MouseClick, box, Qt::LeftButton);
    // A risky box drops the press as the plain ones do: no warning now, no tick later.
    auto* risky = w.findChild<QCheckBox*>("CheckBox6");
    QVERIFY(!risky->isEnabled());
    mouse(QTest::MouseClick, risky, Qt::LeftButton);
    mouse(QTest::MouseClick, w.findChild<QCheckBox*>("CheckBox7"), Qt::RightButton);
    QCoreApplication::processEvents();
    QVERIFY(modals.seen.isEmpty());
    QVERIFY(!w.findChild<QComboBox*>("dcb1")->isEnabled());
    // The deletion's effect, were it taken, would show at once: the files are still there.
    QVERIFY(f.tree.exists("c/a0/x0.tmp"));
    QVERIFY(f.tree.exists("data/RecentDocuments/doc.desktop"));

    hold.release();
    w.State().WaitForCommand();
    QCoreApplication::processEvents();
    // Nothing was kept for later: the search's rows, all files, the box and its stored value.
    QCOMPARE(rowsOf(w.State().results), whole);
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("поиск окончен"));
    QCOMPARE(MatchesLeft(f.tree, 10), 10);
    QVERIFY(f.tree.exists("data/RecentDocuments/doc.desktop"));
    QVERIFY(!box->isChecked());
    QVERIFY(!w.State().Ticked(1));
    QCOMPARE(StoredMask("bak"), std::optional<std::int32_t>(0));
    for (int n : {6, 7}) QVERIFY(!w.State().Ticked(n));
    QCOMPARE(StoredMask("_mp"), std::optional<std::int32_t>(0));
    QCOMPARE(StoredMask("??~"), std::optional<std::int32_t>(0));
    QVERIFY(modals.seen.isEmpty());
    QVERIFY(box->isEnabled());
    QVERIFY(!w.State().Busy());
}

void LiveWindowTest::countFollowsAHeldSearch() {
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 10);
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(3, true);
    // Held after the root and three folders, each with one match.
    Hold hold(4);
    w.State().hooks.walkReaders = 1;   // one reader: the hold is exact
    w.State().hooks.afterFolder = [&hold] { hold.reach(); };
    mouse(QTest::MouseClick, Button(w, "MTranBtn1"), Qt::LeftButton);
    QTRY_VERIFY(hold.reached());
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("   идет поиск"));
    // The count moves while the search is held, the list is not filled yet.
    QTRY_VERIFY(LabelText(w, "Label1").toInt() >= 1);
    QVERIFY(LabelText(w, "Label1").toInt() <= 3);
    hold.release();
    w.State().WaitForCommand();
    QCOMPARE(LabelText(w, "Label1"), QStringLiteral("10"));
}

void LiveWindowTest::escapeStopsASearch_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Escape stops the search") << false;
    QTest::newRow("the search button stops the search") << true;
}

void LiveWindowTest::escapeStopsASearch() {
    QFETCH(bool, byButton);
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 10);
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(3, true);
    const std::vector<std::string> whole = WholeSearch(w);

    Hold hold(3);
    w.State().hooks.walkReaders = 1;   // one reader: the hold is exact
    w.State().hooks.afterFolder = [&hold] { hold.reach(); };
    w.findChild<QAction*>("N6")->trigger();
    QTRY_VERIFY(hold.reached());
    // The search button shows that it stops the search.
    QVERIFY(Button(w, "MTranBtn1")->toolTip().contains(QStringLiteral("Esc")));
    QCOMPARE(Button(w, "MTranBtn1")->caption(), QString::fromUtf8("Стоп"));
    QVERIFY(Button(w, "MTranBtn1")->isActive());
    if (byButton)
        mouse(QTest::MouseClick, Button(w, "MTranBtn1"), Qt::LeftButton);
    else
        QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.State().StopRequested());
    // Until the walk has stopped, the status says that it is stopping.
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("остановка"));
    hold.release();
    w.State().WaitForCommand();

    // The rows found so far, in the order of the whole search, and a status that says it stopped.
    const std::vector<std::string> part = rowsOf(w.State().results);
    QVERIFY(InOrderWithin(part, whole));
    int listed = 0;
    for (const std::string& row : part) listed += row.empty() ? 0 : 1;
    QVERIFY(listed >= 1 && listed < 10);
    QCOMPARE(w.State().results.RowCount(), 13);
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("поиск прерван"));
    QCOMPARE(LabelText(w, "Label1"), QString::number(listed));
    QVERIFY(Button(w, "MTranBtn4")->isActive());
    QCOMPARE(Button(w, "MTranBtn1")->toolTip(), QString::fromUtf8("Поиск временных файлов"));
    QCOMPARE(Button(w, "MTranBtn1")->caption(), QString::fromUtf8("Поиск"));
    QCOMPARE(w.findChild<TStatusRegion*>("StatusRegion")->announcement(),
             QString::fromUtf8("поиск прерван. Найдено файлов: ") + QString::number(listed));
}

void LiveWindowTest::escapeStopsADeletion_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Escape stops the deletion") << false;
    QTest::newRow("Стоп, the search button, stops the deletion") << true;
}

void LiveWindowTest::escapeStopsADeletion() {
    QFETCH(bool, byButton);
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 10);
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(3, true);
    WholeSearch(w);
    PressResultRow(w.State(), 1);

    // Held before the fourth row: rows 0 and 2 are deleted by then, row 1 is kept.
    Hold hold(4);
    w.State().hooks.beforeRow = [&hold](std::size_t) { hold.reach(); };
    mouse(QTest::MouseClick, Button(w, "MTranBtn4"), Qt::LeftButton);
    QTRY_VERIFY(hold.reached());
    QTRY_VERIFY(LabelText(w, "Label3").startsWith(QString::fromUtf8("удаление ")));
    // While it deletes, the search button is its stop button, and says so; the others are inactive.
    TMTranBtn* stop = Button(w, "MTranBtn1");
    QCOMPARE(stop->caption(), QString::fromUtf8("Стоп"));
    QVERIFY(stop->isActive());
    QCOMPARE(stop->toolTip(), QString::fromUtf8("Остановить удаление (Esc)"));
    QVERIFY(!Button(w, "MTranBtn4")->isActive());
    QVERIFY(!Button(w, "MTranBtn2")->isActive());
    if (byButton)
        mouse(QTest::MouseClick, stop, Qt::LeftButton);
    else
        QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.State().StopRequested());
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("остановка"));
    // The progress the window shows a few times a second does not take the place of "остановка".
    ShowProgress(w.State());
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("остановка"));
    hold.release();
    w.State().WaitForCommand();

    QCOMPARE(rowsOf(w.State().results),
             (std::vector<std::string>{"Отчет Kelvane", " ", "Файлов найдено - 10", "Файлов удалено - 2",
                                       "Файлов не удалялось - 8"}));
    // The status says that the deletion was stopped, so that the files not reached do not read as
    // failures; a screen reader hears it with the counts.
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("удаление: стоп"));
    QCOMPARE(w.findChild<TStatusRegion*>("StatusRegion")->announcement(),
             QString::fromUtf8("удаление прервано. Файлов удалено - 2. Файлов не удалялось - 8."));
    QCOMPARE(stop->caption(), QString::fromUtf8("Поиск"));
    QCOMPARE(MatchesLeft(f.tree, 10), 8);
}

void LiveWindowTest::closingDuringADeletionKeepsTheRest() {
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 10);
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(3, true);
    WholeSearch(w);

    Hold hold(3);
    w.State().hooks.beforeRow = [&hold](std::size_t) { hold.reach(); };
    w.findChild<QAction*>("N8")->trigger();
    QTRY_VERIFY(hold.reached());
    StandardErrorCapture errors;
    w.close();
    // The window waits for the deletion to stop between two files.
    QVERIFY(w.isVisible());
    QVERIFY(w.State().StopRequested());
    hold.release();
    QTRY_VERIFY(!w.isVisible());
    QCOMPARE(MatchesLeft(f.tree, 10), 8);
    // The report goes with the window: standard error keeps its counts.
    QVERIFY(errors.text().contains(
        QStringLiteral("kelvane: closed during a deletion: 10 files found, 2 deleted, 8 not deleted\n")));
}

// The session bus hangs after the window opened (its queue of connections full): Документы
// empties the folder, waits for the bus no longer than its limit, and Выход closes the window.
void LiveWindowTest::closingWhileDocumentsWaitsForAHungBus() {
    WindowFixture f;
    f.tree.touch("data/RecentDocuments/doc.desktop", "x");
    setEnv("XDG_DATA_HOME", f.tree.path("data").c_str());
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const HungBus bus(f.tree.path("bus"), HungBus::Mode::Full);
    QVERIFY(bus.ready());
    setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    mouse(QTest::MouseClick, Button(w, "MTranBtn3"), Qt::LeftButton);
    QVERIFY(w.State().Busy());
    w.findChild<QAction*>("N2")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 30000);
    QVERIFY(!w.State().Busy());
    QVERIFY(!f.tree.exists("data/RecentDocuments/doc.desktop"));
    setEnv("DBUS_SESSION_BUS_ADDRESS", address.constData());
}

void LiveWindowTest::signalClosesLikeExit_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("during");   // "deletion", "about box", "nothing"
    QTest::newRow("SIGTERM during a deletion") << SIGTERM << "deletion";
    QTest::newRow("SIGINT during a deletion") << SIGINT << "deletion";
    QTest::newRow("SIGHUP during a deletion") << SIGHUP << "deletion";
    QTest::newRow("SIGTERM with the about box open") << SIGTERM << "about box";
    QTest::newRow("SIGINT while nothing runs") << SIGINT << "nothing";
}

// SIGTERM, SIGINT and SIGHUP close the window as Выход does: a deletion stops between two files,
// the loop ends, and standard error tells how many files went.
void LiveWindowTest::signalClosesLikeExit() {
    QFETCH(int, signal);
    QFETCH(QString, during);
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 10);
    TMainform w;
    const ClosingSignals closing(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(3, true);
    WholeSearch(w);

    Hold hold(3);
    w.State().hooks.beforeRow = [&hold](std::size_t) { hold.reach(); };
    StandardErrorCapture errors;
    if (during == QLatin1String("deletion")) {
        w.findChild<QAction*>("N8")->trigger();
        QTRY_VERIFY(hold.reached());
        QCOMPARE(::raise(signal), 0);
        QTRY_VERIFY(w.State().StopRequested());
        QVERIFY(w.isVisible());   // until the deletion has stopped
        hold.release();
    } else if (during == QLatin1String("about box")) {
        QTimer::singleShot(0, &w, [signal] { ::raise(signal); });
        w.findChild<QAction*>("N12")->trigger();   // runs until the signal closes it
    } else {
        QCOMPARE(::raise(signal), 0);
    }
    QTRY_VERIFY(!w.isVisible());
    QVERIFY(!w.State().Busy());
    QVERIFY(!QApplication::activeModalWidget());
    const QString said = errors.text();
    if (during == QLatin1String("deletion")) {
        QCOMPARE(MatchesLeft(f.tree, 10), 8);
        const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        QVERIFY2(said.contains(QStringLiteral("kelvane: closed during a deletion (%1): 10 files found, 2 deleted, "
                                              "8 not deleted\n").arg(QLatin1String(name))),
                 qPrintable(said));
    } else {
        QCOMPARE(MatchesLeft(f.tree, 10), 10);
        QVERIFY2(!said.contains(QLatin1String("kelvane:")), qPrintable(said));
    }
}

QTEST_MAIN(LiveWindowTest)
#include "live_window_test.moc"
