#pragma once
// The session D-Bus, spoken to directly: a UNIX socket, the EXTERNAL login, Hello and one call,
// every step (the connect included) against one deadline. Internal to platform/. No D-Bus library:
// libdbus connects with a blocking connect(), which never returns while the bus's queue of
// connections is full (a bus that hangs); Qt's D-Bus runs that connect on its own thread, which
// then also holds the program at exit. Safe on any thread; starts no thread; never throws.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/win_types.h"

namespace kelvane::platform {

// A call's body, marshalled little-endian as D-Bus wants it; signature() says what was put.
class BusBody {
public:
    void String(std::string_view s);
    void U32(std::uint32_t v);
    void I32(std::int32_t v);
    void EmptyArray(char elementAlignment, std::string_view elementSignature);   // "as": 4, "s"; "a{sv}": 8, "{sv}"
    const std::string& bytes() const { return bytes_; }
    const std::string& signature() const { return signature_; }
private:
    std::string bytes_;
    std::string signature_;
};

struct BusCall {
    std::string_view destination, path, interface, member;
    std::string signature;   // of the body
    std::string body;
    bool noAutoStart = false;   // the bus must not start a service that is not running
};

// Makes the call on the session bus ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; only
// UNIX sockets) and waits at most timeoutMs in all for its answer.
// ERROR_SUCCESS: it answered. ERROR_PIPE_NOT_CONNECTED: no session bus. ERROR_SERVICE_DOES_NOT_EXIST:
// the service is not running. ERROR_TIMEOUT: no answer in time. ERROR_CALL_NOT_IMPLEMENTED: no
// such call. ERROR_GEN_FAILURE: it refused. ERROR_NOT_ENOUGH_MEMORY.
DWORD CallOnSessionBus(const BusCall& call, int timeoutMs);

}  // namespace kelvane::platform
