#include "platform/recent_activity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/stat.h>

namespace kelvane::platform {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kService = QStringLiteral("org.kde.ActivityManager");
const QString kScoringPath = QStringLiteral("/ActivityManager/Resources/Scoring");
const QString kScoringInterface = QStringLiteral("org.kde.ActivityManager.ResourcesScoring");

// A path in D-Bus address syntax: bytes outside [-0-9A-Za-z_/.*] as %XX.
QString AddressOfSocket(const std::string& path) {
    static const char hex[] = "0123456789abcdef";
    std::string text = "unix:path=";
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '/' || c == '.' || c == '*';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    return QString::fromLatin1(text);
}

// "" when there is no session bus to try. Left to itself, libdbus would fall back to autolaunching
// a new bus, which is never worth it for a request to a service that would not be on it.
QString SessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && address[0] != '\0')
        return QString::fromLocal8Bit(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return AddressOfSocket(socket);
}

// True when every address of the list is a unix socket path that names no socket: then there is
// no bus to ask, and Qt's D-Bus machinery (its own thread) is not started at all.
bool NamesOnlyMissingSockets(const QString& addresses) {
    for (const QString& address : addresses.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!address.startsWith(QLatin1String("unix:"))) return false;
        bool named = false;
        for (const QString& pair : address.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!pair.startsWith(QLatin1String("path="))) continue;
            named = true;
            const QByteArray path = QByteArray::fromPercentEncoding(pair.mid(5).toLocal8Bit());
            struct stat st {};
            if (::stat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) return false;
        }
        if (!named) return false;   // abstract sockets, directories: let D-Bus try
    }
    return true;
}

// Each call gets a connection of its own, so that it works on any thread and leaves nothing behind.
class PrivateConnection {
public:
    explicit PrivateConnection(const QString& address)
        : name_(QStringLiteral("kelvane-recent-activity-%1").arg(serial_.fetch_add(1))),
          connection_(QDBusConnection::connectToPeer(address, name_)) {}
    ~PrivateConnection() { QDBusConnection::disconnectFromPeer(name_); }
    PrivateConnection(const PrivateConnection&) = delete;
    PrivateConnection& operator=(const PrivateConnection&) = delete;

    bool connected() const { return connection_.isConnected(); }
    // Sends message and waits for its reply until deadline; a timeout comes back as an error reply.
    QDBusMessage call(const QDBusMessage& message, const QDeadlineTimer& deadline) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no time left"));
        return connection_.call(message, QDBus::Block, static_cast<int>(std::min<qint64>(left, kRecentActivityTimeoutMs)));
    }

private:
    static inline std::atomic<unsigned> serial_{0};
    QString name_;
    QDBusConnection connection_;
};

DWORD ErrorOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) return ERROR_SUCCESS;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return ERROR_TIMEOUT;
    if (error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (error == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) return ERROR_PIPE_NOT_CONNECTED;
    return ERROR_GEN_FAILURE;
}

}  // namespace

DWORD ForgetRecentActivity() {
    try {
        const QDeadlineTimer deadline(kRecentActivityTimeoutMs);
        const QString address = SessionBusAddress();
        if (address.isEmpty() || NamesOnlyMissingSockets(address)) return ERROR_PIPE_NOT_CONNECTED;

        // The bus is joined as a peer with the bus's Hello sent here, because a bus connection
        // (QDBusConnection::connectToBus) waits for that Hello without any limit: a socket that
        // accepts and never answers would hold the command for good.
        PrivateConnection bus(address);
        if (!bus.connected()) return ERROR_PIPE_NOT_CONNECTED;
        const QDBusMessage hello =
            QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("Hello"));
        if (const DWORD rc = ErrorOf(bus.call(hello, deadline)); rc != ERROR_SUCCESS)
            return rc == ERROR_TIMEOUT ? ERROR_TIMEOUT : ERROR_PIPE_NOT_CONNECTED;

        QDBusMessage forget =
            QDBusMessage::createMethodCall(kService, kScoringPath, kScoringInterface, QStringLiteral("DeleteStatsForResource"));
        forget << QStringLiteral(":current") << QStringLiteral(":any") << QStringLiteral("*");
        forget.setAutoStartService(false);   // an activity manager that is not running has nothing to forget
        return ErrorOf(bus.call(forget, deadline));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace kelvane::platform
