#pragma once
// A private D-Bus session bus for one test (a dbus-daemon of its own, socket <folder>/bus) with KDE's
// activity manager played by a stand-in that records every call it receives. The bus would start
// the activity manager on request by creating a marker file, so wasActivated() catches any request
// that asks the bus to start a missing service. Both programs are stopped when the object goes.
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace kelvane::test {

// The one call the program makes to forget the current activity's recent documents, as calls() lists it.
inline const QString kForgetRecentCall = QStringLiteral(
    "/ActivityManager/Resources/Scoring org.kde.ActivityManager.ResourcesScoring.DeleteStatsForResource sss "
    ":current :any *");

class ActivityBus {
public:
    enum class Manager { None, Answering, Silent, Refusing, Bare };   // the stand-in's modes; None: not started

    static bool available();              // dbus-daemon is installed
    // service: the name the stand-in owns (KDE's activity manager, or another service it plays).
    explicit ActivityBus(Manager manager, const QString& service = QStringLiteral("org.kde.ActivityManager"));
    ~ActivityBus();
    ActivityBus(const ActivityBus&) = delete;
    ActivityBus& operator=(const ActivityBus&) = delete;

    const QString& failure() const { return failure_; }   // "" when the bus and the stand-in are up
    const QString& address() const { return address_; }   // as DBUS_SESSION_BUS_ADDRESS takes it
    std::string folder() const;                           // holds the socket "bus"
    void useAsSessionBus() const;                         // sets DBUS_SESSION_BUS_ADDRESS to address()

    // Waits until the stand-in has received count calls (at most 30 s) and leaves it running;
    // false when it has not.
    bool waitForCalls(int count);
    // Stops the stand-in and returns the calls it received in order, one line each:
    // "<path> <interface>.<member> <signature> <arguments...>".
    QStringList calls();
    bool wasActivated() const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QProcess standin_;
    QString address_;
    QString failure_;
    QStringList received_;   // the calls read by waitForCalls
};

// A session bus that hangs, as a UNIX socket at path that never speaks: Silent takes connections
// into its queue and never reads a byte from them; Full has its queue of connections full too, so
// that a blocking connect to it never returns. A path that starts with '@' names a socket in the
// abstract namespace. Made at once; closed when the object goes.
class HungBus {
public:
    enum class Mode { Silent, Full };
    HungBus(const std::string& path, Mode mode);
    ~HungBus();
    HungBus(const HungBus&) = delete;
    HungBus& operator=(const HungBus&) = delete;
    bool ready() const { return ready_; }   // listening, and full when asked to be
    std::string address() const {
        return path_.rfind('@', 0) == 0 ? "unix:abstract=" + path_.substr(1) : "unix:path=" + path_;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::vector<int> queued_;   // the connections that fill the queue
    bool ready_ = false;
};

}  // namespace kelvane::test

Q_DECLARE_METATYPE(kelvane::test::ActivityBus::Manager)
Q_DECLARE_METATYPE(kelvane::test::HungBus::Mode)
