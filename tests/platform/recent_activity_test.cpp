// Forgetting KDE's recent activity, over private session buses with a stand-in activity manager
// (support/activity_bus.h), over addresses that name no bus, and over a socket that never answers.
// The call is also made from plain threads and from a process without a QCoreApplication.
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/recent_activity.h"
#include "base/win_types.h"
#include "support/activity_bus.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::ActivityBus;
using kelvane::test::kForgetRecentCall;
using kelvane::test::TempTree;
using Manager = ActivityBus::Manager;

namespace {

constexpr const char* kWithoutApplication = "--forget-without-application";

// A UNIX socket that takes connections into its backlog and never reads a byte from them.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

}  // namespace

class RecentActivityTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tree_.reset(); }
    void activityManager_data();
    void activityManager();
    void noBusToTalkTo_data();
    void noBusToTalkTo();
    void fromPlainThreads();
    void withoutApplicationObject();

private:
    std::unique_ptr<TempTree> tree_;
};

void RecentActivityTest::init() {
    if (!ActivityBus::available()) QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
    tree_ = std::make_unique<TempTree>();
    tree_->mkdir("run");
    kelvane::test::setEnv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tree_->path("run/no-bus")).c_str());
    kelvane::test::setEnv("XDG_RUNTIME_DIR", tree_->path("run").c_str());
}

void RecentActivityTest::activityManager_data() {
    QTest::addColumn<Manager>("manager");
    QTest::addColumn<bool>("byRuntimeFolder");   // the bus named by XDG_RUNTIME_DIR, no address given
    QTest::addColumn<uint>("expected");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("answers: one call with the three arguments") << Manager::Answering << false << uint(ERROR_SUCCESS)
                                                                 << QStringList{kForgetRecentCall};
    QTest::newRow("bus found as $XDG_RUNTIME_DIR/bus without an address")
        << Manager::Answering << true << uint(ERROR_SUCCESS) << QStringList{kForgetRecentCall};
    QTest::newRow("never answers: the call ends at the timeout") << Manager::Silent << false << uint(ERROR_TIMEOUT)
                                                                  << QStringList{kForgetRecentCall};
    QTest::newRow("refuses") << Manager::Refusing << false << uint(ERROR_GEN_FAILURE) << QStringList{kForgetRecentCall};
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
        kelvane::test::setEnv("DBUS_SESSION_BUS_ADDRESS", nullptr);
        kelvane::test::setEnv("XDG_RUNTIME_DIR", bus.folder().c_str());
    } else {
        bus.useAsSessionBus();
    }
    QCOMPARE(ForgetRecentActivity(), expected);
    QCOMPARE(bus.calls(), calls);
    QVERIFY(!bus.wasActivated());
}

void RecentActivityTest::noBusToTalkTo_data() {
    QTest::addColumn<QString>("address");   // DBUS_SESSION_BUS_ADDRESS; %1 the scratch folder; null: unset
    QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR likewise
    QTest::addColumn<QString>("atBus");     // what lies at $XDG_RUNTIME_DIR/bus: "", "file", "silent socket"
    QTest::addColumn<uint>("expected");
    QTest::newRow("address naming no socket") << "unix:path=%1/none" << "%1" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("address that is not one") << "no-such-transport:" << "%1" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("empty address, nothing in the runtime folder") << "" << "%1" << "" << uint(ERROR_PIPE_NOT_CONNECTED);
    QTest::newRow("no address, no runtime folder") << QString() << QString() << "" << uint(ERROR_PIPE_NOT_CONNECTED);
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
        const QString text = value.contains(QLatin1String("%1")) ? value.arg(scratch) : value;
        kelvane::test::setEnv(name, text.isNull() ? nullptr : text.toUtf8().constData());
    };
    set("DBUS_SESSION_BUS_ADDRESS", address);
    set("XDG_RUNTIME_DIR", runtime);
    std::unique_ptr<SilentSocket> silent;
    if (runtime.startsWith(QLatin1String("%1"))) {
        const std::string runFolder = "scratch" + runtime.mid(2).toStdString();
        tree_->mkdir(runFolder);
        if (atBus == QLatin1String("file")) {
            tree_->touch(runFolder + "/bus", "not a socket");
        } else if (atBus == QLatin1String("silent socket")) {
            silent = std::make_unique<SilentSocket>(tree_->path(runFolder + "/bus"));
            QVERIFY(silent->listening());
        }
    }
    QCOMPARE(ForgetRecentActivity(), expected);
}

void RecentActivityTest::fromPlainThreads() {
    ActivityBus bus(Manager::Answering);
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    bus.useAsSessionBus();
    DWORD first = ERROR_INVALID_HANDLE;
    DWORD second = ERROR_INVALID_HANDLE;
    std::thread one([&] { first = ForgetRecentActivity(); });
    std::thread two([&] { second = ForgetRecentActivity(); });
    one.join();
    two.join();
    QCOMPARE(first, ERROR_SUCCESS);
    QCOMPARE(second, ERROR_SUCCESS);
    QCOMPARE(bus.calls(), QStringList({kForgetRecentCall, kForgetRecentCall}));
}

// This program run again with kWithoutApplication makes the call before any Qt object exists.
void RecentActivityTest::withoutApplicationObject() {
    ActivityBus bus(Manager::Answering);
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    bus.useAsSessionBus();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {kWithoutApplication});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("0\n"));
    QCOMPARE(child.readAllStandardError(), QByteArray());
    QCOMPARE(bus.calls(), QStringList{kForgetRecentCall});
}

int main(int argc, char** argv) {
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
