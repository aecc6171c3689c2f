/*
 * Packs the summary and body into one D-Bus method call and hands back that call's result code.
 */
#include "platform/notifications.h"

#include "platform/session_bus.h"

namespace kelvane::platform {

DWORD Notify(const std::string& summary, const std::string& body) {
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    BusBody args;
    args.String("Kelvane");
    args.U32(0);
    args.String("kelvane");
    args.String(summary);
    args.String(body);
    args.EmptyArray(4, "s");
    // D-Bus aligns dict entries to 8 bytes and strings to 4, and the padding is due even before an
    // empty array's absent elements.
    args.EmptyArray(8, "{sv}");
    args.I32(-1);
    BusCall call{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                 "Notify", args.signature(), args.bytes(), false};
    return CallOnSessionBus(call, kNotifyTimeoutMs);
}

}  // namespace kelvane::platform
