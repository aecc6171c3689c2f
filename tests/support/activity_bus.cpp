#include "support/activity_bus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvane::test {

namespace {

// Failures to start are reported, never waited out: every wait ends here.
constexpr int kStartWaitMs = 30000;

// One deadline covers the whole line, so output that arrives in pieces does not restart the 30
// seconds. A process that ends or never starts makes the wait fail at once.
bool ReadLine(QProcess& process, QString& line) {
    const QDeadlineTimer deadline(kStartWaitMs);
    while (!process.canReadLine()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !process.waitForReadyRead(static_cast<int>(left))) return false;
    }
    line = QString::fromUtf8(process.readLine()).trimmed();
    return true;
}

// The file is closed on return, so its text is on disk before the daemon is started to read it.
bool WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

QString ModeOf(ActivityBus::Manager manager) {
    switch (manager) {
    case ActivityBus::Manager::Answering: return QStringLiteral("answering");
    case ActivityBus::Manager::Silent: return QStringLiteral("silent");
    case ActivityBus::Manager::Refusing: return QStringLiteral("refusing");
    case ActivityBus::Manager::Bare: return QStringLiteral("bare");
    case ActivityBus::Manager::None: break;
    }
    return {};
}

// Waits after the kill, so that the QProcess is not destroyed while its child still runs.
void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(kStartWaitMs);
}

}  // namespace

bool ActivityBus::available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

ActivityBus::ActivityBus(Manager manager, const QString& serviceName) {
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder");
        return;
    }
    const QString folder = dir_.path();
    // Only the activity manager is activatable, and starting it only leaves the marker behind.
    const QString config = QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=%1/bus</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <servicedir>%1/services</servicedir>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n").arg(folder);
    const QString service = QStringLiteral("[D-BUS Service]\nName=org.kde.ActivityManager\nExec=%1 %2/activated\n")
                                .arg(QStandardPaths::findExecutable(QStringLiteral("touch")), folder);
    if (!QDir(folder).mkdir(QStringLiteral("services"))) {
        failure_ = QStringLiteral("cannot make the service folder");
        return;
    }
    if (!WriteFile(folder + "/bus.conf", config) ||
        !WriteFile(folder + "/services/org.kde.ActivityManager.service", service)) {
        failure_ = QStringLiteral("cannot write the bus configuration");
        return;
    }

    // With --nofork the daemon stays the direct child that Stop can kill, and --print-address=1
    // sends the address to the standard output that ReadLine reads.
    daemon_.start(QStringLiteral("dbus-daemon"), {"--config-file=" + folder + "/bus.conf", "--nofork", "--nopidfile",
                                                  "--nosyslog", "--print-address=1"});
    if (!ReadLine(daemon_, address_) || address_.isEmpty()) {
        failure_ = "dbus-daemon did not start: " + QString::fromUtf8(daemon_.readAllStandardError());
        return;
    }
    if (manager == Manager::None) return;

    standin_.start(QStringLiteral(KELVANE_ACTIVITY_STANDIN), {address_, ModeOf(manager), serviceName});
    QString ready;
    if (!ReadLine(standin_, ready) || ready != QLatin1String("ready"))
        failure_ = "the activity manager stand-in did not start: " + ready + QString::fromUtf8(standin_.readAllStandardError());
}

ActivityBus::~ActivityBus() {
    Stop(standin_);
    Stop(daemon_);
}

std::string ActivityBus::folder() const { return dir_.path().toStdString(); }

void ActivityBus::useAsSessionBus() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1); }

// The count runs from the start of the bus, not from the last wait: after waitForCalls(2),
// waitForCalls(3) reads one more line.
bool ActivityBus::waitForCalls(int count) {
    if (standin_.program().isEmpty()) return count <= 0;
    QString line;
    while (received_.size() < count) {
        if (!ReadLine(standin_, line)) return false;
        received_ << line;
    }
    return true;
}

QStringList ActivityBus::calls() {
    if (standin_.program().isEmpty()) return {};   // no stand-in was started
    if (standin_.state() != QProcess::NotRunning) {
        standin_.terminate();
        standin_.waitForFinished(kStartWaitMs);
    }
    // Lines that waitForCalls took are gone from the process output, so they go first and the rest
    // follows in order.
    QStringList lines = received_;
    for (const QByteArray& line : standin_.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) lines << QString::fromUtf8(line);
    return lines;
}

bool ActivityBus::wasActivated() const { return QFile::exists(dir_.filePath(QStringLiteral("activated"))); }

HungBus::HungBus(const std::string& path, Mode mode)
    : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must leave room for its terminator, so its length has to stay below the size of
    // sun_path.
    if (fd_ < 0 || path.empty() || path.size() >= sizeof(address.sun_path)) return;
    const bool abstract = path[0] == '@';
    socklen_t length = sizeof(address);
    if (abstract) {
        address.sun_path[0] = '\0';
        std::memcpy(address.sun_path + 1, path.data() + 1, path.size() - 1);
        // An abstract name is all the bytes its length covers, so trailing zeros would belong to
        // it. "@bus" counts 4 bytes: the zero in place of "@", then "bus".
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    } else {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    }
    const auto* where = reinterpret_cast<const sockaddr*>(&address);
    // Backlog 0 lets the queue fill after very few connections; with 8, clients can connect and
    // then wait for an answer that never comes.
    if (::bind(fd_, where, length) != 0 || ::listen(fd_, mode == Mode::Full ? 0 : 8) != 0) return;
    if (mode == Mode::Silent) {
        ready_ = true;
        return;
    }
    // Connections that are never accepted, until the queue takes no more.
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, because connecting to a full queue would otherwise hang here; instead it
        // fails with EAGAIN, the only error that counts as full. The sockets stay open in queued_
        // to keep their places.
        const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c < 0) return;
        queued_.push_back(c);
        if (::connect(c, where, length) != 0) {
            ready_ = errno == EAGAIN;
            return;
        }
    }
}

HungBus::~HungBus() {
    for (const int c : queued_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelvane::test
