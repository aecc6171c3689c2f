#pragma once
// KDE's activity manager and the resources (documents) it remembers as recently used, over the
// session D-Bus. Returns an error code from win_types.h and never throws; safe on any thread, with
// or without a QCoreApplication or an event loop; starts no thread and leaves nothing behind.
#include "base/win_types.h"

namespace kelvane::platform {

// The most ForgetRecentActivity waits, for the bus (its connect included) and the activity manager
// together.
inline constexpr int kRecentActivityTimeoutMs = 2000;

// Asks org.kde.ActivityManager to forget every resource of the current activity
// (ResourcesScoring.DeleteStatsForResource(":current", ":any", "*")) on the session bus:
// $DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus. Never starts the service.
// Only UNIX socket addresses (path= and abstract=) are tried.
// ERROR_SUCCESS: it answered. ERROR_PIPE_NOT_CONNECTED: no session bus. ERROR_SERVICE_DOES_NOT_EXIST:
// the activity manager is not running. ERROR_TIMEOUT: no answer within kRecentActivityTimeoutMs.
// ERROR_CALL_NOT_IMPLEMENTED: it has no such call. ERROR_GEN_FAILURE: it refused.
DWORD ForgetRecentActivity();

}  // namespace kelvane::platform
