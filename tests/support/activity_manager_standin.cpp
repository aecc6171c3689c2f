// Plays KDE's activity manager (or another service) on a test's private session bus.
//   activity_manager_standin <bus address> answering|silent|refusing|bare [service name]
// Owns org.kde.ActivityManager (or the name given), then prints "ready". Every method call that reaches it, on any
// object path, is printed as one line: path, interface.member, signature, then the arguments.
// answering replies with nothing, silent never replies, refusing replies with an error;
// bare exports no object at all, so every call is answered with "no such object".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <cstdio>

namespace {

class Recorder : public QDBusVirtualObject {
public:
    explicit Recorder(const QString& mode) : mode_(mode) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        QStringList line{message.path(), message.interface() + '.' + message.member(), message.signature()};
        for (const QVariant& argument : message.arguments()) line << argument.toString();
        std::printf("%s\n", line.join(' ').toUtf8().constData());
        std::fflush(stdout);
        if (mode_ == QLatin1String("answering")) {
            bus.send(message.createReply());
        } else if (mode_ == QLatin1String("refusing")) {
            bus.send(message.createErrorReply(QStringLiteral("org.kde.ActivityManager.Error.Refused"),
                                              QStringLiteral("refused by the stand-in")));
        }
        // silent: the call is held and never answered.
        return true;
    }

private:
    QString mode_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList modes{"answering", "silent", "refusing", "bare"};
    if ((args.size() != 3 && args.size() != 4) || !modes.contains(args[2])) {
        std::fprintf(stderr, "usage: activity_manager_standin <bus address> answering|silent|refusing|bare [service]\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(args[1], QStringLiteral("standin"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot join the bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Recorder recorder(args[2]);
    if (args[2] != QLatin1String("bare") &&
        !bus.registerVirtualObject(QStringLiteral("/"), &recorder, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "cannot export the objects\n");
        return 1;
    }
    if (!bus.registerService(args.size() == 4 ? args[3] : QStringLiteral("org.kde.ActivityManager"))) {
        std::fprintf(stderr, "cannot own the name: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
