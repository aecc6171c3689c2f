// The Documents command as the window runs it (its work on the worker, its end step posted back to
// this thread's event loop) and as headless callers run it, with KDE's activity manager played by a
// stand-in on a private session bus (support/activity_bus.h). Not among the ThreadSanitizer tests:
// the bus and the stand-in are started through QProcess.
#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <memory>
#include <string>

#include "commands/documents_command.h"
#include "commands/window_state.h"
#include "platform/recent_files.h"
#include "support/activity_bus.h"
#include "support/fixture_trees.h"
#include "support/headless_window.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::ActivityBus;
using kelvane::test::HungBus;
using kelvane::test::kForgetRecentCall;
using Manager = ActivityBus::Manager;

namespace {

constexpr const char* kLink = "data/RecentDocuments/letter.desktop";
constexpr const char* kXbel = "data/recently-used.xbel";

}  // namespace

class DocumentsCommandTest : public QObject {
    Q_OBJECT
private slots:
    void onePressOneRequest_data();
    void onePressOneRequest();
    void hungBusEndsTheCommand_data();
    void hungBusEndsTheCommand();
};

void DocumentsCommandTest::onePressOneRequest_data() {
    QTest::addColumn<bool>("threaded");   // false: no poster, the command ends before it returns
    QTest::addColumn<bool>("onBus");      // false: the session bus address names no socket
    QTest::addColumn<Manager>("manager");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("headless, it answers: one call") << false << true << Manager::Answering << QStringList{kForgetRecentCall};
    QTest::newRow("on the worker, it answers: one call") << true << true << Manager::Answering << QStringList{kForgetRecentCall};
    QTest::newRow("on the worker, it never answers: the command ends")
        << true << true << Manager::Silent << QStringList{kForgetRecentCall};
    QTest::newRow("on the worker, no activity manager on the bus") << true << true << Manager::None << QStringList();
    QTest::newRow("on the worker, no session bus") << true << false << Manager::None << QStringList();
}

void DocumentsCommandTest::onePressOneRequest() {
    QFETCH(bool, threaded);
    QFETCH(bool, onBus);
    QFETCH(Manager, manager);
    QFETCH(QStringList, calls);
    if (onBus && !ActivityBus::available()) QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
    test::PrefixTree tree;
    test::setEnv("XDG_DATA_HOME", tree.path("data").c_str());
    test::setEnv("XDG_RUNTIME_DIR", tree.root().c_str());
    test::setEnv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tree.path("no-bus")).c_str());
    tree.touch(kLink, "[Desktop Entry]\nType=Link\nURL=file:///d\n");
    tree.touch(kXbel, "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\"><bookmark href=\"file:///d\"/></xbel>\n");
    std::unique_ptr<ActivityBus> bus;
    if (onBus) {
        bus = std::make_unique<ActivityBus>(manager);
        QVERIFY2(bus->failure().isEmpty(), qPrintable(bus->failure()));
        bus->useAsSessionBus();
    }

    test::HeadlessWindow win;
    WindowState& w = win.w;
    std::atomic<bool> workEnded{false};
    if (threaded) {
        w.worker.SetPoster([&w, &workEnded] {
            workEnded = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&w] { w.worker.Finish(); }, Qt::QueuedConnection);
        });
    }
    ClearRecentDocuments(w);
    QCOMPARE(w.Busy(), threaded);
    if (threaded && !calls.isEmpty()) {
        // The request comes after the folder and the GTK list are emptied; while a silent activity
        // manager holds it, the command has returned to this thread and its work has not ended.
        QVERIFY(bus->waitForCalls(1));
        QVERIFY(!tree.exists(kLink));
        QCOMPARE(tree.read(kXbel), std::string(platform::kEmptyXbel));
        if (manager == Manager::Silent) QVERIFY(!workEnded);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy(), 30000);
    QCOMPARE(w.activity(), Activity::Idle);
    QVERIFY(!tree.exists(kLink));
    QCOMPARE(tree.read(kXbel), std::string(platform::kEmptyXbel));
    QCOMPARE(bus ? bus->calls() : QStringList(), calls);
}

void DocumentsCommandTest::hungBusEndsTheCommand_data() {
    QTest::addColumn<HungBus::Mode>("mode");
    QTest::newRow("a bus whose queue of connections is full") << HungBus::Mode::Full;
    QTest::newRow("a bus that accepts and never speaks") << HungBus::Mode::Silent;
}

// The session bus hangs after the window opened: the command empties the folder and the GTK list,
// waits for the bus no longer than the activity manager's limit, and ends.
void DocumentsCommandTest::hungBusEndsTheCommand() {
    QFETCH(HungBus::Mode, mode);
    test::PrefixTree tree;
    test::setEnv("XDG_DATA_HOME", tree.path("data").c_str());
    tree.touch(kLink, "[Desktop Entry]\nType=Link\nURL=file:///d\n");
    tree.touch(kXbel, "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\"><bookmark href=\"file:///d\"/></xbel>\n");
    const HungBus bus(tree.path("bus"), mode);
    QVERIFY(bus.ready());
    test::setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    test::HeadlessWindow win;
    WindowState& w = win.w;
    w.worker.SetPoster([&w] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&w] { w.worker.Finish(); }, Qt::QueuedConnection);
    });
    ClearRecentDocuments(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy(), 30000);
    QVERIFY(!tree.exists(kLink));
    QCOMPARE(tree.read(kXbel), std::string(platform::kEmptyXbel));
}

QTEST_GUILESS_MAIN(DocumentsCommandTest)
#include "documents_command_test.moc"
