/*
 * Connects an IPv4 TCP socket without blocking past a time-out, then moves bytes with single
 * non-blocking send and recv calls. Connect looks the host up only when no usable address is set,
 * then polls for writability until the deadline. Send and Receive turn every failure and
 * would-block into 0.
 */
#include "platform/client_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

bool ClientSocket::Connect(uint32_t timeoutMs) {
    Close();
    // An address of 0 or kNoAddress counts as none, so the name from SetHost is looked up first.
    if ((ipAddress == 0 || ipAddress == kNoAddress) && !ResolveHost()) {
        return false;
    }
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return false;
    }
    // Frames above one chunk go out in several writes; without this the second
    // waits for the peer's delayed acknowledgement of the first.
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = ipAddress;
    peer.sin_port = htons(port);
    bool connected = ::connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is worked out again after each interrupted poll, so signals do not
            // stretch the wait: with timeoutMs 3000 and an interruption at 1000 ms, the next poll
            // waits about 2000.
            if (left.count() < 0) {
                break;
            }
            pollfd p{sock, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // Being writable alone is not success: SO_ERROR holds the connect's result, such as a
            // refusal. A poll of 0 (the time-out) or any other poll error leaves connected false.
            if (ready > 0) {
                int error = 0;
                socklen_t size = sizeof error;
                connected =
                    getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            }
            break;
        }
    }
    if (!connected) {
        Close();
    }
    return connected;
}

int ClientSocket::Send(const uint8_t* bytes, int length) {
    if (!IsOpen() || bytes == nullptr || length <= 0) {
        return 0;
    }
    const ssize_t n = ::send(sock, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    return n > 0 ? static_cast<int>(n) : 0;
}

int ClientSocket::Receive(uint8_t* buffer, int maximum) {
    if (!IsOpen() || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    const ssize_t n = ::recv(sock, buffer, static_cast<size_t>(maximum), 0);
    return n > 0 ? static_cast<int>(n) : 0;
}
