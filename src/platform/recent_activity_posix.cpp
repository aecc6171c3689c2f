#include "platform/recent_activity.h"

#include "platform/session_bus.h"

namespace kelvane::platform {

DWORD ForgetRecentActivity() {
    // An activity manager that is not running has nothing to forget: the bus must not start it.
    BusCall forget{"org.kde.ActivityManager", "/ActivityManager/Resources/Scoring",
                   "org.kde.ActivityManager.ResourcesScoring", "DeleteStatsForResource", {}, {}, true};
    BusBody body;
    body.String(":current");
    body.String(":any");
    body.String("*");
    forget.signature = body.signature();
    forget.body = body.bytes();
    return CallOnSessionBus(forget, kRecentActivityTimeoutMs);
}

}  // namespace kelvane::platform
