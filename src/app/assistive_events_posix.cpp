#include "app/assistive_events.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariantMap>
#include <QWidget>

namespace kelvane {
namespace {

// Qt's accessibility bridge keeps its connection to the accessibility bus under this name, and
// names each object /org/a11y/atspi/accessible/<its unique id>.
constexpr const char* kBridgeConnection = "a11y";
constexpr const char* kObjectPathPrefix = "/org/a11y/atspi/accessible/";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";

// An object event as AT-SPI clients read it: kind, two numbers, a value and no properties
// (signature "siiva{sv}").
void Send(QWidget* widget, const char* signal, const QString& value) {
    if (!widget || !QAccessible::isActive()) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface) return;
    QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
    if (!bus.isConnected()) return;
    QDBusMessage event = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPathPrefix) + QString::number(QAccessible::uniqueId(iface)),
        QString::fromLatin1(kObjectEvents), QString::fromLatin1(signal));
    event << QString() << 0 << 0 << QVariant::fromValue(QDBusVariant(value)) << QVariantMap();
    bus.send(event);
}

}  // namespace

void TellModelChanged(QWidget* view) { Send(view, "ModelChanged", QString()); }

void TellAnnouncement(QWidget* widget, const QString& text) { Send(widget, "Announcement", text); }

}  // namespace kelvane
