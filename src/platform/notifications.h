#pragma once
// A desktop notification (org.freedesktop.Notifications on the session bus), for a clean that ran
// unattended and left rows that need a look. Bounded as every call on the session bus is: a
// missing or hung notification service costs at most kNotifyTimeoutMs. Never throws.
#include <string>

#include "base/win_types.h"

namespace kelvane::platform {

inline constexpr int kNotifyTimeoutMs = 2000;

// Shows summary and body (plain text) from the program "Kelvane" with its icon. The service may be
// started by the bus, as for any program that notifies. Error codes as CallOnSessionBus's
// (session_bus.h): ERROR_SUCCESS when the service answered.
DWORD Notify(const std::string& summary, const std::string& body);

}  // namespace kelvane::platform
