#include "platform/session_bus.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBusService = "org.freedesktop.DBus";
constexpr std::string_view kBusPath = "/org/freedesktop/DBus";

// A message larger than this is not an answer to either call.
constexpr std::uint32_t kMaxMessage = 1u << 20;

// ---- where the bus is

struct BusSocket {
    std::string name;
    bool abstract = false;   // in the abstract namespace, not a file
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value of D-Bus address syntax: %XX stands for a byte.
std::string Unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = HexValue(value[i + 1]);
            const int lo = HexValue(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// The UNIX sockets of an address list ("unix:path=/run/user/1000/bus;unix:abstract=..."), in order.
// Other transports are left out: a session bus is a UNIX socket on every desktop this runs on.
std::vector<BusSocket> SocketsOf(std::string_view addresses) {
    std::vector<BusSocket> out;
    while (!addresses.empty()) {
        const std::size_t end = std::min(addresses.find(';'), addresses.size());
        std::string_view address = addresses.substr(0, end);
        addresses.remove_prefix(std::min(end + 1, addresses.size()));
        if (address.substr(0, 5) != "unix:") continue;
        address.remove_prefix(5);
        while (!address.empty()) {
            const std::size_t comma = std::min(address.find(','), address.size());
            const std::string_view pair = address.substr(0, comma);
            address.remove_prefix(std::min(comma + 1, address.size()));
            if (pair.substr(0, 5) == "path=") out.push_back(BusSocket{Unescape(pair.substr(5)), false});
            else if (pair.substr(0, 9) == "abstract=") out.push_back(BusSocket{Unescape(pair.substr(9)), true});
        }
    }
    return out;
}

// $DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus; nothing when neither names one.
// Left to itself, libdbus would fall back to autolaunching a new bus, which is never worth it for
// a request to a service that would not be on it.
std::vector<BusSocket> SessionBusSockets() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && address[0] != '\0')
        return SocketsOf(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return {BusSocket{socket, false}};
}

// ---- the wire format (little-endian out; either byte order in)

void Align(std::string& m, std::size_t to) {
    while (m.size() % to != 0) m += '\0';
}

void PutU32(std::string& m, std::uint32_t v) {
    Align(m, 4);
    for (int i = 0; i < 4; ++i) m += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutString(std::string& m, std::string_view s) {
    PutU32(m, static_cast<std::uint32_t>(s.size()));
    m.append(s);
    m += '\0';
}

void PutSignature(std::string& m, std::string_view s) {
    m += static_cast<char>(s.size());
    m.append(s);
    m += '\0';
}

// One header field: its code, then a variant of one basic type.
void PutField(std::string& m, char code, char type, std::string_view value) {
    Align(m, 8);
    m += code;
    PutSignature(m, std::string_view(&type, 1));
    if (type == 'g')
        PutSignature(m, value);
    else
        PutString(m, value);
}

std::string MethodCall(const BusCall& call, std::uint32_t serial) {
    std::string m;
    m += 'l';                                   // little-endian
    m += '\1';                                  // method call
    m += call.noAutoStart ? '\2' : '\0';        // flags
    m += '\1';                                  // protocol version
    PutU32(m, static_cast<std::uint32_t>(call.body.size()));
    PutU32(m, serial);
    PutU32(m, 0);                               // the fields' length, set below
    const std::size_t fieldsStart = m.size();   // 16, already aligned to 8
    PutField(m, 1, 'o', call.path);
    PutField(m, 2, 's', call.interface);
    PutField(m, 3, 's', call.member);
    PutField(m, 6, 's', call.destination);
    if (!call.signature.empty()) PutField(m, 8, 'g', call.signature);
    const auto fieldsLength = static_cast<std::uint32_t>(m.size() - fieldsStart);
    for (int i = 0; i < 4; ++i) m[12 + static_cast<std::size_t>(i)] = static_cast<char>((fieldsLength >> (8 * i)) & 0xFF);
    Align(m, 8);
    return m + call.body;
}

// What this program needs of a message it receives.
struct Received {
    int type = 0;                  // 2 reply, 3 error; others are not answers
    std::uint32_t replySerial = 0; // 0: answers no call
    std::string errorName;
};

class Reader {
public:
    Reader(std::string_view data, bool bigEndian) : data_(data), big_(bigEndian) {}
    bool Align(std::size_t to) {
        at_ = (at_ + to - 1) / to * to;
        return at_ <= data_.size();
    }
    bool Byte(std::uint8_t& v) {
        if (at_ + 1 > data_.size()) return false;
        v = static_cast<std::uint8_t>(data_[at_++]);
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (!Align(4) || at_ + 4 > data_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[at_ + static_cast<std::size_t>(i)]));
            v |= byte << (8 * (big_ ? 3 - i : i));
        }
        at_ += 4;
        return true;
    }
    bool String(std::string& s) {
        std::uint32_t length = 0;
        if (!U32(length) || at_ + length + 1 > data_.size()) return false;
        s.assign(data_.substr(at_, length));
        at_ += length + 1;
        return true;
    }
    bool Signature(std::string& s) {
        std::uint8_t length = 0;
        if (!Byte(length) || at_ + length + 1u > data_.size()) return false;
        s.assign(data_.substr(at_, length));
        at_ += length + 1u;
        return true;
    }
    std::size_t at() const { return at_; }

private:
    std::string_view data_;
    bool big_;
    std::size_t at_ = 0;
};

// The header fields of a whole message (fixed part included); false when they do not parse.
bool ParseFields(std::string_view message, Received& out) {
    const bool big = message[0] == 'B';
    Reader r(message, big);
    std::uint8_t ignored = 0, type = 0;
    std::uint32_t bodyLength = 0, serial = 0, fieldsLength = 0;
    if (!r.Byte(ignored) || !r.Byte(type) || !r.Byte(ignored) || !r.Byte(ignored) || !r.U32(bodyLength) ||
        !r.U32(serial) || !r.U32(fieldsLength))
        return false;
    out.type = type;
    const std::size_t end = 16 + std::size_t{fieldsLength};
    while (r.at() < end) {
        std::uint8_t code = 0;
        std::string signature;
        if (!r.Align(8) || r.at() >= end || !r.Byte(code) || !r.Signature(signature)) return false;
        std::string text;
        std::uint32_t number = 0;
        if (signature == "u") {
            if (!r.U32(number)) return false;
            if (code == 5) out.replySerial = number;
        } else if (signature == "s" || signature == "o") {
            if (!r.String(text)) return false;
            if (code == 4) out.errorName = text;
        } else if (signature == "g") {
            if (!r.Signature(text)) return false;
        } else {
            return false;   // no header field has another type
        }
    }
    return true;
}

// ---- one connection, every wait against one deadline

enum class Io { Done, TimedOut, Failed };

class BusConnection {
public:
    explicit BusConnection(Clock::time_point deadline) : deadline_(deadline) {}

    // ERROR_SUCCESS, ERROR_TIMEOUT (the bus took no connection in time) or ERROR_PIPE_NOT_CONNECTED.
    DWORD Connect(const BusSocket& bus) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = bus.abstract ? 1 : 0;
        if (bus.name.empty() || bus.name.size() + offset >= sizeof(address.sun_path)) return ERROR_PIPE_NOT_CONNECTED;
        std::memcpy(address.sun_path + offset, bus.name.data(), bus.name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + bus.name.size() +
                                                   (bus.abstract ? 0 : 1));
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd_.ok()) return ERROR_PIPE_NOT_CONNECTED;
        for (;;) {
            if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return ERROR_SUCCESS;
            if (errno == EINTR) continue;
            // A bus whose queue of connections is full refuses for now rather than blocking: it
            // may take one a moment later, until the deadline.
            if (errno != EAGAIN) return ERROR_PIPE_NOT_CONNECTED;
            if (Clock::now() >= deadline_) return ERROR_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Io Send(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return Io::Failed;
            if (const Io ready = WaitFor(POLLOUT); ready != Io::Done) return ready;
        }
        return Io::Done;
    }

    // The next line of the login dialogue, without its "\r\n".
    Io ReadLine(std::string& line) {
        for (;;) {
            if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return Io::Done;
            }
            if (buffer_.size() > 4096) return Io::Failed;
            if (const Io more = ReadMore(); more != Io::Done) return more;
        }
    }

    // The next whole message.
    Io ReadMessage(Received& out) {
        if (const Io got = Fill(16); got != Io::Done) return got;
        if (buffer_[0] != 'l' && buffer_[0] != 'B') return Io::Failed;
        Reader fixed(std::string_view(buffer_).substr(0, 16), buffer_[0] == 'B');
        std::uint8_t ignored = 0;
        std::uint32_t bodyLength = 0, serial = 0, fieldsLength = 0;
        for (int i = 0; i < 4; ++i) fixed.Byte(ignored);
        if (!fixed.U32(bodyLength) || !fixed.U32(serial) || !fixed.U32(fieldsLength)) return Io::Failed;
        if (bodyLength > kMaxMessage || fieldsLength > kMaxMessage) return Io::Failed;
        const std::size_t headerEnd = (16 + std::size_t{fieldsLength} + 7) / 8 * 8;
        const std::size_t total = headerEnd + bodyLength;
        if (const Io got = Fill(total); got != Io::Done) return got;
        out = Received{};
        if (!ParseFields(std::string_view(buffer_).substr(0, headerEnd), out)) return Io::Failed;
        buffer_.erase(0, total);
        return Io::Done;
    }

    bool Expired() const { return Clock::now() >= deadline_; }

private:
    Io WaitFor(short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return Io::TimedOut;
            pollfd p{fd_.get(), events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left));
            if (n > 0) return Io::Done;
            if (n == 0) return Io::TimedOut;
            if (errno != EINTR) return Io::Failed;
        }
    }

    Io ReadMore() {
        for (;;) {
            char chunk[4096];
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
                return Io::Done;
            }
            if (n == 0) return Io::Failed;   // the bus hung up
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return Io::Failed;
            if (const Io ready = WaitFor(POLLIN); ready != Io::Done) return ready;
        }
    }

    Io Fill(std::size_t size) {
        while (buffer_.size() < size)
            if (const Io more = ReadMore(); more != Io::Done) return more;
        return Io::Done;
    }

    Clock::time_point deadline_;
    UniqueFd fd_;
    std::string buffer_;   // received, not yet taken
};

DWORD ErrorOfIo(Io io) { return io == Io::TimedOut ? ERROR_TIMEOUT : ERROR_PIPE_NOT_CONNECTED; }

DWORD ErrorOf(const Received& reply) {
    if (reply.type == 2) return ERROR_SUCCESS;
    const std::string& error = reply.errorName;
    if (error == "org.freedesktop.DBus.Error.NoReply" || error == "org.freedesktop.DBus.Error.Timeout")
        return ERROR_TIMEOUT;
    if (error == "org.freedesktop.DBus.Error.NameHasNoOwner" || error == "org.freedesktop.DBus.Error.ServiceUnknown")
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (error == "org.freedesktop.DBus.Error.UnknownMethod" || error == "org.freedesktop.DBus.Error.UnknownObject" ||
        error == "org.freedesktop.DBus.Error.UnknownInterface")
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (error == "org.freedesktop.DBus.Error.Disconnected") return ERROR_PIPE_NOT_CONNECTED;
    return ERROR_GEN_FAILURE;
}

// Sends a call and waits for its answer, passing over anything else (the bus's signals).
DWORD Ask(BusConnection& bus, const BusCall& call, std::uint32_t serial) {
    if (const Io sent = bus.Send(MethodCall(call, serial)); sent != Io::Done) return ErrorOfIo(sent);
    for (;;) {
        Received message;
        if (const Io got = bus.ReadMessage(message); got != Io::Done) return ErrorOfIo(got);
        if ((message.type == 2 || message.type == 3) && message.replySerial == serial) return ErrorOf(message);
        if (bus.Expired()) return ERROR_TIMEOUT;   // a bus that talks of nothing else
    }
}

// The login: EXTERNAL, the user's number in hex-coded decimal, as every bus takes it.
DWORD LogIn(BusConnection& bus) {
    std::string hex;
    for (const char digit : std::to_string(::geteuid())) {
        static const char kHex[] = "0123456789abcdef";
        hex += kHex[static_cast<unsigned char>(digit) >> 4];
        hex += kHex[static_cast<unsigned char>(digit) & 0xF];
    }
    if (const Io sent = bus.Send(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n"); sent != Io::Done)
        return ErrorOfIo(sent);
    std::string answer;
    if (const Io got = bus.ReadLine(answer); got != Io::Done) return ErrorOfIo(got);
    if (answer.rfind("OK ", 0) != 0) return ERROR_PIPE_NOT_CONNECTED;
    if (const Io sent = bus.Send("BEGIN\r\n"); sent != Io::Done) return ErrorOfIo(sent);
    return ERROR_SUCCESS;
}

}  // namespace

void BusBody::String(std::string_view s) {
    PutString(bytes_, s);
    signature_ += 's';
}

void BusBody::U32(std::uint32_t v) {
    PutU32(bytes_, v);
    signature_ += 'u';
}

void BusBody::I32(std::int32_t v) {
    PutU32(bytes_, static_cast<std::uint32_t>(v));
    signature_ += 'i';
}

void BusBody::EmptyArray(char elementAlignment, std::string_view elementSignature) {
    PutU32(bytes_, 0);
    // The elements' alignment comes after the length, even when there are none.
    Align(bytes_, static_cast<std::size_t>(elementAlignment));
    signature_ += 'a';
    signature_.append(elementSignature);
}

DWORD CallOnSessionBus(const BusCall& call, int timeoutMs) {
    try {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const std::vector<BusSocket> sockets = SessionBusSockets();
        BusConnection bus(deadline);
        DWORD connected = ERROR_PIPE_NOT_CONNECTED;
        for (const BusSocket& socket : sockets) {
            connected = bus.Connect(socket);
            if (connected != ERROR_PIPE_NOT_CONNECTED) break;   // joined, or out of time
        }
        if (connected != ERROR_SUCCESS) return connected;
        if (const DWORD rc = LogIn(bus)) return rc;

        // Every connection to a bus says Hello first; the bus answers nothing else before it.
        const BusCall hello{kBusService, kBusPath, kBusService, "Hello", {}, {}, false};
        if (const DWORD rc = Ask(bus, hello, 1); rc != ERROR_SUCCESS)
            return rc == ERROR_TIMEOUT ? ERROR_TIMEOUT : ERROR_PIPE_NOT_CONNECTED;
        return Ask(bus, call, 2);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace kelvane::platform
