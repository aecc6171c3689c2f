// A desktop notification over a private session bus with a stand-in notification service
// (support/activity_bus.h): what it says, and that a missing or silent service costs little.
#include <QElapsedTimer>
#include <QtTest>

#include "base/win_types.h"
#include "platform/notifications.h"
#include "support/activity_bus.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::ActivityBus;
using Manager = ActivityBus::Manager;

class NotificationsTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!ActivityBus::available()) QSKIP("dbus-daemon is not installed");
    }
    void shownByTheService();
    void serviceAnswersNotOrIsMissing_data();
    void serviceAnswersNotOrIsMissing();
};

void NotificationsTest::shownByTheService() {
    ActivityBus bus(Manager::Answering, QStringLiteral("org.freedesktop.Notifications"));
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    bus.useAsSessionBus();
    QCOMPARE(Notify("Kelvane: 3 files need a look", "journalctl --user -u kelvane-clean"), ERROR_SUCCESS);
    const QStringList calls = bus.calls();
    QCOMPARE(calls.size(), 1);
    // The standard call, with the summary and the body as given (the empty actions and hints
    // print as nothing).
    QVERIFY2(calls[0].startsWith("/org/freedesktop/Notifications org.freedesktop.Notifications.Notify "
                                 "susssasa{sv}i Kelvane 0 kelvane Kelvane: 3 files need a look "
                                 "journalctl --user -u kelvane-clean "),
             qPrintable(calls[0]));
    QVERIFY(calls[0].endsWith(" -1"));
}

void NotificationsTest::serviceAnswersNotOrIsMissing_data() {
    QTest::addColumn<int>("manager");
    QTest::addColumn<uint>("expected");
    QTest::newRow("a service that never answers") << int(Manager::Silent) << uint(ERROR_TIMEOUT);
    QTest::newRow("no service on the bus") << int(Manager::None) << uint(ERROR_SERVICE_DOES_NOT_EXIST);
}

void NotificationsTest::serviceAnswersNotOrIsMissing() {
    QFETCH(int, manager);
    QFETCH(uint, expected);
    ActivityBus bus(static_cast<Manager>(manager), QStringLiteral("org.freedesktop.Notifications"));
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    bus.useAsSessionBus();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Notify("summary", "body"), DWORD(expected));
    QVERIFY(clock.elapsed() < kNotifyTimeoutMs + 1000);
}

QTEST_GUILESS_MAIN(NotificationsTest)
#include "notifications_test.moc"
