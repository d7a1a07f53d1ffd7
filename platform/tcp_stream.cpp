/*
 * Connects a TCP socket to a host, then sends and receives on it without blocking. Connect looks
 * up the name, gives each address an even share of the time left, and keeps the first socket that
 * connects. Send and Receive then use that socket until an error or the peer's close sets the
 * atomic failed flag; after that, both return 0 at once. Connect clears the flag, so a failed
 * stream can be connected again.
 */
#include "platform/tcp_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped to 0 once it has passed, as the int that poll takes for
// its time-out.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// 0 when connected, else the errno of the attempt (ETIMEDOUT when the deadline passed).
int ConnectOne(int sock, const addrinfo& address, Clock::time_point deadline) {
    if (::connect(sock, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    // A non-blocking connect that cannot finish at once reports EINPROGRESS; any other errno is
    // the attempt's failure.
    if (errno != EINPROGRESS) {
        return errno;
    }
    for (;;) {
        pollfd p{sock, POLLOUT, 0};
        const int ready = ::poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return ready == 0 ? ETIMEDOUT : errno;
        }
        // Writable means the attempt has ended either way; SO_ERROR holds the outcome, 0 for
        // connected.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return errno;
        }
        return error;
    }
}

}  // namespace

TcpStream::TcpStream() = default;

TcpStream::~TcpStream() = default;

TcpConnectResult TcpStream::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    Close();
    failed.store(false, std::memory_order_release);
    // The deadline is taken before the lookup, so any time the lookup spends is lost to the
    // connection attempts.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0 || found == nullptr) {
        // A lookup that succeeds but yields no address counts as a name without addresses, with an
        // empty lookup text.
        if (lookup == EAI_NONAME || lookup == EAI_NODATA || lookup == 0) {
            return TcpConnectResult{TcpConnectStatus::kNameNotFound, 0,
                                    lookup != 0 ? gai_strerror(lookup) : ""};
        }
        // Only EAI_SYSTEM leaves its cause in errno; other lookup errors give a systemError of 0.
        const int systemError = lookup == EAI_SYSTEM ? errno : 0;
        return TcpConnectResult{TcpConnectStatus::kLookupFailed, systemError, gai_strerror(lookup)};
    }
    std::size_t addresses = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        ++addresses;
    }
    // Stays ETIMEDOUT when the deadline passes before any address is tried, as with a time-out of
    // 0.
    int lastError = ETIMEDOUT;
    for (const addrinfo* a = found; a != nullptr && MsLeft(deadline) > 0; a = a->ai_next) {
        // With 3 addresses and 3000 ms left, the first gets 1000 ms. If that one is refused at
        // once, the next gets about 1500 ms, and the last gets all that remains.
        const Clock::time_point share =
            Clock::now() +
            std::chrono::milliseconds(ConnectShareMs(static_cast<uint32_t>(MsLeft(deadline)), addresses));
        --addresses;
        const int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        // A frame is one write; it must leave at once, not wait for the peer's
        // acknowledgement of the one before.
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        lastError = ConnectOne(s, *a, share);
        if (lastError == 0) {
            sock = s;
            break;
        }
        ::close(s);
    }
    freeaddrinfo(found);
    if (sock != kNone) {
        return TcpConnectResult{};
    }
    // The error of the last address tried decides the status.
    switch (lastError) {
        case ECONNREFUSED:
        case ECONNRESET:
            return TcpConnectResult{TcpConnectStatus::kRefused, lastError, ""};
        case ETIMEDOUT:
            return TcpConnectResult{TcpConnectStatus::kTimedOut, lastError, ""};
        default:
            return TcpConnectResult{TcpConnectStatus::kFailed, lastError, ""};
    }
}

std::string TcpStream::PeerAddress(uint16_t& port) const {
    port = 0;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (!IsOpen() || getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        return {};
    }
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), size, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    port = static_cast<uint16_t>(std::strtoul(service, nullptr, 10));
    return host;
}

int TcpStream::Send(const uint8_t* bytes, int length) {
    if (!IsOpen() || Failed() || bytes == nullptr || length <= 0) {
        return 0;
    }
    // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(sock, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    // EAGAIN, EWOULDBLOCK and EINTR mean nothing could be taken now; the stream stays usable.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        MarkFailed();
    }
    return n > 0 ? static_cast<int>(n) : 0;
}

int TcpStream::Receive(uint8_t* buffer, int maximum) {
    if (!IsOpen() || Failed() || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    const ssize_t n = ::recv(sock, buffer, static_cast<size_t>(maximum), 0);
    // recv returning 0 is the peer's orderly close, which marks the stream failed just as an error
    // does.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        MarkFailed();
    }
    return n > 0 ? static_cast<int>(n) : 0;
}
