#include "platform/tcp_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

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
    failed = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0 || found == nullptr) {
        return TcpConnectResult{
            lookup == EAI_SYSTEM ? TcpConnectStatus::kFailed : TcpConnectStatus::kNameNotFound,
            lookup == EAI_SYSTEM ? errno : 0};
    }
    int lastError = ETIMEDOUT;
    for (const addrinfo* a = found; a != nullptr && MsLeft(deadline) > 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        // A frame is one write; it must leave at once, not wait for the peer's
        // acknowledgement of the one before.
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        lastError = ConnectOne(s, *a, deadline);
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
    switch (lastError) {
        case ECONNREFUSED:
        case ECONNRESET:
            return TcpConnectResult{TcpConnectStatus::kRefused, lastError};
        case ETIMEDOUT:
            return TcpConnectResult{TcpConnectStatus::kTimedOut, lastError};
        default:
            return TcpConnectResult{TcpConnectStatus::kFailed, lastError};
    }
}

int TcpStream::Send(const uint8_t* bytes, int length) {
    if (!IsOpen() || failed || bytes == nullptr || length <= 0) {
        return 0;
    }
    const ssize_t n = ::send(sock, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        failed = true;
    }
    return n > 0 ? static_cast<int>(n) : 0;
}

int TcpStream::Receive(uint8_t* buffer, int maximum) {
    if (!IsOpen() || failed || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    const ssize_t n = ::recv(sock, buffer, static_cast<size_t>(maximum), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        failed = true;
    }
    return n > 0 ? static_cast<int>(n) : 0;
}
