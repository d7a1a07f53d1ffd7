/*
 * Connects a TCP stream to a host and port within one overall time limit, then sends and receives
 * on it. Connect looks up all addresses, gives each one a share of the time left from
 * ConnectShareMs, and tries them in order through an event-driven non-blocking connect; the first
 * that succeeds becomes `sock`. Send and Receive return the bytes moved, or 0. They mark the
 * stream failed on a real error, and Receive also does so when the peer closes. After that both
 * return 0 until the next Connect.
 */
#include "platform/tcp_stream.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

DWORD MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline gives 0 rather than a negative count that would wrap in the DWORD.
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// 0 when connected, else the Winsock error of the attempt (WSAETIMEDOUT when
// the deadline passed). The association with the event makes the socket
// non-blocking, and it stays so when the association ends.
int ConnectOne(SOCKET s, const addrinfo& address, Clock::time_point deadline) {
    const WSAEVENT done = WSACreateEvent();
    if (done == WSA_INVALID_EVENT) {
        return WSAGetLastError();
    }
    int error = 0;
    if (WSAEventSelect(s, done, FD_CONNECT) != 0) {
        error = WSAGetLastError();
    } else if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        // Would-block means the connect is under way. It counts as timed out unless the event
        // fires before this address's share ends.
        if (error == WSAEWOULDBLOCK) {
            error = WSAETIMEDOUT;
            if (WSAWaitForMultipleEvents(1, &done, FALSE, MsLeft(deadline), FALSE) ==
                WSA_WAIT_EVENT_0) {
                WSANETWORKEVENTS happened{};
                if (WSAEnumNetworkEvents(s, done, &happened) != 0) {
                    error = WSAGetLastError();
                } else if ((happened.lNetworkEvents & FD_CONNECT) != 0) {
                    // The finished connect's own error, which is 0 when it succeeded.
                    error = happened.iErrorCode[FD_CONNECT_BIT];
                }
            }
        }
    }
    // Ends the socket's association with the event before the event is closed.
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(done);
    return error;
}

bool WouldBlock(int error) {
    // These errors mean the call could not go ahead now, not that the connection is broken.
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

}  // namespace

TcpStream::TcpStream() = default;

TcpStream::~TcpStream() = default;

TcpConnectResult TcpStream::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    // A repeated Connect first drops any open socket and clears the failed flag.
    Close();
    failed.store(false, std::memory_order_release);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0 || found == nullptr) {
        // A lookup that succeeds but returns no address also counts as name not found, with an
        // empty message.
        const bool noName = lookup == WSAHOST_NOT_FOUND || lookup == WSANO_DATA || lookup == 0;
        return TcpConnectResult{
            noName ? TcpConnectStatus::kNameNotFound : TcpConnectStatus::kLookupFailed, lookup,
            lookup != 0 ? gai_strerrorA(lookup) : ""};
    }
    // The count of addresses lets each attempt's share be derived from how many remain.
    std::size_t addresses = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        ++addresses;
    }
    // Stays WSAETIMEDOUT when the deadline passes before any address is tried.
    int lastError = WSAETIMEDOUT;
    for (const addrinfo* a = found; a != nullptr && MsLeft(deadline) > 0; a = a->ai_next) {
        const Clock::time_point share =
            Clock::now() + std::chrono::milliseconds(ConnectShareMs(MsLeft(deadline), addresses));
        // The next address's share is computed with one address fewer remaining.
        --addresses;
        const SOCKET s = ::socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            lastError = WSAGetLastError();
            continue;
        }
        // A frame is one write; it must leave at once, not wait for the peer's
        // acknowledgement of the one before.
        const BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        lastError = ConnectOne(s, *a, share);
        if (lastError == 0) {
            sock = s;
            break;
        }
        // A failed socket is closed before the next address is tried; lastError keeps the latest
        // failure.
        closesocket(s);
    }
    freeaddrinfo(found);
    if (sock != kNone) {
        return TcpConnectResult{};
    }
    // A reset during connect is reported as refused, the same as an outright refusal.
    switch (lastError) {
        case WSAECONNREFUSED:
        case WSAECONNRESET:
            return TcpConnectResult{TcpConnectStatus::kRefused, lastError, ""};
        case WSAETIMEDOUT:
            return TcpConnectResult{TcpConnectStatus::kTimedOut, lastError, ""};
        default:
            return TcpConnectResult{TcpConnectStatus::kFailed, lastError, ""};
    }
}

std::string TcpStream::PeerAddress(uint16_t& port) const {
    port = 0;
    sockaddr_storage peer{};
    int size = sizeof peer;
    if (!IsOpen() ||
        getpeername(static_cast<SOCKET>(sock), reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        return {};
    }
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), size, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    // NI_NUMERICSERV makes the service the decimal port, so "8080" becomes 8080.
    port = static_cast<uint16_t>(std::strtoul(service, nullptr, 10));
    return host;
}

int TcpStream::Send(const uint8_t* bytes, int length) {
    if (!IsOpen() || Failed() || bytes == nullptr || length <= 0) {
        return 0;
    }
    const int n = ::send(static_cast<SOCKET>(sock), reinterpret_cast<const char*>(bytes), length, 0);
    // A would-block send moves nothing but leaves the stream usable; either way it returns 0.
    if (n == SOCKET_ERROR && !WouldBlock(WSAGetLastError())) {
        MarkFailed();
    }
    return n > 0 ? n : 0;
}

int TcpStream::Receive(uint8_t* buffer, int maximum) {
    if (!IsOpen() || Failed() || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    const int n = ::recv(static_cast<SOCKET>(sock), reinterpret_cast<char*>(buffer), maximum, 0);
    // recv returning 0 means the peer closed its side, so the stream is marked failed, as on an
    // error.
    if (n == 0 || (n == SOCKET_ERROR && !WouldBlock(WSAGetLastError()))) {
        MarkFailed();
    }
    return n > 0 ? n : 0;
}
