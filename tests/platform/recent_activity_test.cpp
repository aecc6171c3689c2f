// Forgetting KDE's recent activity, over private session buses with a stand-in activity manager
// (support/activity_bus.h), over addresses that name no bus, and over buses that hang.
// The call is also made from plain threads and from a process without a QCoreApplication.
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/recent_activity.h"
#include "base/win_types.h"
#include "support/activity_bus.h"
#include "support/self_exec.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::ActivityBus;
using kelvane::test::HungBus;
using kelvane::test::kForgetRecentCall;
using kelvane::test::TempTree;
using Manager = ActivityBus::Manager;

namespace {

// Shared by main(), which looks for it, and withoutApplicationObject(), which passes it to the
// child.
constexpr const char* kWithoutApplication = "--forget-without-application";

// Run by a forked child that starts this program afresh: 0 when the call ends with ERROR_TIMEOUT,
// and the program then ends (its alarm ends it otherwise).
int ForgetOnAHungBus() {
    // main() calls this before it creates a QCoreApplication, so the time limit has to work
    // without one.
    const DWORD rc = ForgetRecentActivity();
    // Success counts as a failure too: with a second, answering address in the list it would mean
    // that the call had moved on from the hung one.
    if (rc == ERROR_TIMEOUT) return 0;
    std::fprintf(stderr, "ForgetRecentActivity: %u\n", static_cast<unsigned>(rc));
    return 1;
}

}  // namespace

// The tests steer ForgetRecentActivity() through two environment variables, which init() resets
// for each data row. The buses are locals of the test functions, so they are gone before cleanup()
// removes the tree.
class RecentActivityTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tree_.reset(); }
    void activityManager_data();
    void activityManager();
    void noBusToTalkTo_data();
    void noBusToTalkTo();
    void hungBusEndsTheCallAndTheProgram_data();
    void hungBusEndsTheCallAndTheProgram();
    void fromPlainThreads();
    void withoutApplicationObject();

private:
    std::unique_ptr<TempTree> tree_;
};

void RecentActivityTest::init() {
    // QSKIP leaves init() here and skips the test, so nothing below runs without the daemon.
    if (!ActivityBus::available()) QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
    tree_ = std::make_unique<TempTree>();
    tree_->mkdir("run");
    // Until a test names its own bus, both variables lead into the fresh tree, where no socket
    // exists. A call made too early thus cannot reach the bus of the desktop session.
    kelvane::test::setEnv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tree_->path("run/no-bus")).c_str());
    kelvane::test::setEnv("XDG_RUNTIME_DIR", tree_->path("run").c_str());
}

void RecentActivityTest::activityManager_data() {
    QTest::addColumn<Manager>("manager");
    QTest::addColumn<bool>("byRuntimeFolder");   // the bus named by XDG_RUNTIME_DIR, no address given
    // QtTest wants the streamed type to match the column's exactly, hence the uint() around the
    // error codes in the rows.
    QTest::addColumn<uint>("expected");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("answers: one call with the three arguments") << Manager::Answering << false << uint(ERROR_SUCCESS)
                                                                 << QStringList{kForgetRecentCall};
    QTest::newRow("bus found as $XDG_RUNTIME_DIR/bus without an address")
        << Manager::Answering << true << uint(ERROR_SUCCESS) << QStringList{kForgetRecentCall};
    // The request is still recorded: it reached the manager, and just the reply is missing.
    QTest::newRow("never answers: the call ends at the timeout") << Manager::Silent << false << uint(ERROR_TIMEOUT)
                                                                  << QStringList{kForgetRecentCall};
    QTest::newRow("refuses") << Manager::Refusing << false << uint(ERROR_GEN_FAILURE) << QStringList{kForgetRecentCall};
    // Here the manager's name is on the bus but the object is not, which must give a different
    // error from a manager that is not running. No call is recorded in either case.
    QTest::newRow("runs without the scoring object") << Manager::Bare << false << uint(ERROR_CALL_NOT_IMPLEMENTED)
                                                      << QStringList();
    QTest::newRow("not running, and not started for the call")
        << Manager::None << false << uint(ERROR_SERVICE_DOES_NOT_EXIST) << QStringList();
}

void RecentActivityTest::activityManager() {
    QFETCH(Manager, manager);
    QFETCH(bool, byRuntimeFolder);
    QFETCH(uint, expected);
    QFETCH(QStringList, calls);
    ActivityBus bus(manager);
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    if (byRuntimeFolder) {
        // With the address unset, not merely empty, the bus can be found just through the socket
        // named "bus" in the runtime folder.
        kelvane::test::setEnv("DBUS_SESSION_BUS_ADDRESS", nullptr);
        kelvane::test::setEnv("XDG_RUNTIME_DIR", bus.folder().c_str());
    } else {
        bus.useAsSessionBus();
    }
    QCOMPARE(ForgetRecentActivity(), expected);
    QCOMPARE(bus.calls(), calls);
    // Holds for all rows, but matters most for Manager::None: a message to an absent service may
    // make a bus start it, and forgetting must not do that.
    QVERIFY(!bus.wasActivated());
}

void RecentActivityTest::noBusToTalkTo_data() {
    // Null and empty differ: QString() removes the variable, while "" leaves it set with no text.
    QTest::addColumn<QString>("address");   // DBUS_SESSION_BUS_ADDRESS; %1 the scratch folder; null: unset
    QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR likewise
    QTest::addColumn<QString>("atBus");     // what lies at $XDG_RUNTIME_DIR/bus: "", "file", "silent socket"
    QTest::addColumn<uint>("expected");
    QTest::newRow("address naming no socket") << "unix:path=%1/none" << "%1" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("address that is not one") << "no-such-transport:" << "%1" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("empty address, nothing in the runtime folder") << "" << "%1" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("no address, no runtime folder") << QString() << QString() << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    // The value has no %1, so the test creates no folder for it and passes it on unchanged.
    QTest::newRow("no address, a relative runtime folder") << QString() << "run" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("no address, the runtime folder's bus a plain file")
        << QString() << "%1" << "file" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("a socket that accepts and never answers: ends at the timeout")
        << "unix:path=%1/bus" << "%1" << "silent socket" << uint(ERROR_TIMEOUT);
    // Reaching the socket (a timeout, not "no bus") shows that the path was written in address syntax.
    QTest::newRow("no address, silent runtime bus under a name with , ; = % and a blank")
        << QString() << "%1/r ,;=%" << "silent socket" << uint(ERROR_TIMEOUT);
}

void RecentActivityTest::noBusToTalkTo() {
    QFETCH(QString, address);
    QFETCH(QString, runtime);
    QFETCH(QString, atBus);
    QFETCH(uint, expected);
    tree_->mkdir("scratch");
    const QString scratch = QString::fromStdString(tree_->path("scratch"));
    const auto set = [&](const char* name, const QString& value) {
        // Substitutes just where the marker occurs, since arg() warns without one. In "%1/r ,;=%"
        // the last percent sign has no digit after it and stays as it is.
        const QString text = value.contains(QLatin1String("%1")) ? value.arg(scratch) : value;
        // isNull() keeps unset apart from empty. The temporary from toUtf8() lives until the end
        // of this statement, so the pointer stays valid during the call.
        kelvane::test::setEnv(name, text.isNull() ? nullptr : text.toUtf8().constData());
    };
    set("DBUS_SESSION_BUS_ADDRESS", address);
    set("XDG_RUNTIME_DIR", runtime);
    // Declared outside the block so that the socket is still there when the call below is made.
    std::unique_ptr<HungBus> silent;
    if (runtime.startsWith(QLatin1String("%1"))) {
        // mid(2) cuts off "%1": "%1" alone gives "scratch", and "%1/r ,;=%" gives "scratch/r
        // ,;=%", the same folder that the variable names.
        const std::string runFolder = "scratch" + runtime.mid(2).toStdString();
        tree_->mkdir(runFolder);
        if (atBus == QLatin1String("file")) {
            tree_->touch(runFolder + "/bus", "not a socket");
        } else if (atBus == QLatin1String("silent socket")) {
            silent = std::make_unique<HungBus>(tree_->path(runFolder + "/bus"), HungBus::Mode::Silent);
            QVERIFY(silent->ready());
        }
    }
    QCOMPARE(ForgetRecentActivity(), expected);
}

// The text of a row is read in parts: a leading "full" selects the mode, otherwise Silent, and a
// trailing "abstract" selects the kind of address. "full-abstract" is therefore a full queue on an
// abstract socket.
void RecentActivityTest::hungBusEndsTheCallAndTheProgram_data() {
    QTest::addColumn<QString>("bus");
    QTest::newRow("its queue of connections full: the connect itself waits") << "full";
    QTest::newRow("it accepts and never speaks") << "silent";
    QTest::newRow("the first address hangs, the second would answer") << "full-then-answering";
    QTest::newRow("an abstract socket, its queue full") << "full-abstract";
    QTest::newRow("an abstract socket that never speaks") << "silent-abstract";
}

// A bus that hangs after the window opened: the whole step, the connect included, ends within the
// call's limit, and so does the program that made it (a child here, ended by an alarm if not).
void RecentActivityTest::hungBusEndsTheCallAndTheProgram() {
    QFETCH(QString, bus);
    tree_->mkdir("hung");
    // Abstract names do not live in the file system, so the tree cannot keep them apart. The
    // process id does that for test runs going on at the same time.
    const std::string path =
        bus.endsWith(QLatin1String("abstract")) ? "@kelvane-test-" + std::to_string(::getpid()) : tree_->path("hung/bus");
    const HungBus hung(path, bus.startsWith(QLatin1String("full")) ? HungBus::Mode::Full : HungBus::Mode::Silent);
    QVERIFY(hung.ready());
    std::unique_ptr<ActivityBus> answering;
    std::string address = hung.address();
    if (bus == QLatin1String("full-then-answering")) {
        answering = std::make_unique<ActivityBus>(Manager::Answering);
        QVERIFY2(answering->failure().isEmpty(), qPrintable(answering->failure()));
        // A semicolon separates the entries of a D-Bus address list, which are tried in order, so
        // the hung bus comes first.
        address += ";" + answering->address().toStdString();
    }
    kelvane::test::setEnv("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    // The name must match the one main() compares with after "--child".
    const kelvane::test::SelfExec child({"forget-on-a-hung-bus"});
    // A pending alarm survives exec, so the 20 seconds also cover the program started afresh,
    // including its exit. SIGALRM ends a process by default, so a hang there cannot hold up the
    // test.
    const int rc = kelvane::test::runInChild([&] { return child.exec(); }, [] {
        ::alarm(20);
        return 0;
    });
    QCOMPARE(rc, 0);
    // The first address took all the time: the second was never asked.
    if (answering) QCOMPARE(answering->calls(), QStringList());
}

void RecentActivityTest::fromPlainThreads() {
    ActivityBus bus(Manager::Answering);
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    bus.useAsSessionBus();
    // Both start from a value other than success, so a result that was never written fails the
    // comparison.
    DWORD first = ERROR_INVALID_HANDLE;
    DWORD second = ERROR_INVALID_HANDLE;
    std::thread one([&] { first = ForgetRecentActivity(); });
    std::thread two([&] { second = ForgetRecentActivity(); });
    // The results are read after both joins, which makes the writes of the threads visible here.
    one.join();
    two.join();
    QCOMPARE(first, ERROR_SUCCESS);
    QCOMPARE(second, ERROR_SUCCESS);
    // One call for each thread: simultaneous requests are not merged. The two entries are equal,
    // so it does not matter which thread came first.
    QCOMPARE(bus.calls(), QStringList({kForgetRecentCall, kForgetRecentCall}));
}

// This program run again with kWithoutApplication makes the call before any Qt object exists.
void RecentActivityTest::withoutApplicationObject() {
    ActivityBus bus(Manager::Answering);
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    bus.useAsSessionBus();
    // A separate process is needed because main() has already created the application object in
    // this one. The child inherits the environment, and with it the address of the bus.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {kWithoutApplication});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The child prints the call's result and exits with 0 whatever it was, so the outcome is read
    // from its output.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("0\n"));
    // Qt writes its warnings to standard error, so a complaint about the absent application object
    // would show here.
    QCOMPARE(child.readAllStandardError(), QByteArray());
    QCOMPARE(bus.calls(), QStringList{kForgetRecentCall});
}

int main(int argc, char** argv) {
    // Both child modes are handled before QCoreApplication is constructed. Below that line they
    // would run with an application object, and QtTest would take their arguments for its own.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "forget-on-a-hung-bus") == 0)
        return ForgetOnAHungBus();
    if (argc == 2 && std::strcmp(argv[1], kWithoutApplication) == 0) {
        std::printf("%u\n", static_cast<unsigned>(ForgetRecentActivity()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    RecentActivityTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "recent_activity_test.moc"
