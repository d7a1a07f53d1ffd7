#include "platform/client_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

bool ClientSocket::Connect(uint32_t timeoutMs) {
    Close();
    if ((ipAddress == 0 || ipAddress == kNoAddress) && !ResolveHost()) {
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return false;
    }
    sock = s;
    // Frames above one chunk go out in several writes; without this the second
    // waits for the peer's delayed acknowledgement of the first.
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

    // The association with the event makes the socket non-blocking, and it stays
    // so when the association ends: Send and Receive never wait.
    const WSAEVENT connected = WSACreateEvent();
    if (connected == WSA_INVALID_EVENT) {
        Close();
        return false;
    }
    bool ok = WSAEventSelect(s, connected, FD_CONNECT) == 0;
    if (ok) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = ipAddress;
        peer.sin_port = htons(port);
        const bool atOnce = ::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
        if (!atOnce) {
            ok = false;
            if (WSAGetLastError() == WSAEWOULDBLOCK &&
                WSAWaitForMultipleEvents(1, &connected, FALSE, timeoutMs, FALSE) ==
                    WSA_WAIT_EVENT_0) {
                WSANETWORKEVENTS happened{};
                ok = WSAEnumNetworkEvents(s, connected, &happened) == 0 &&
                     (happened.lNetworkEvents & FD_CONNECT) != 0 &&
                     happened.iErrorCode[FD_CONNECT_BIT] == 0;
            }
        }
    }
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(connected);
    if (!ok) {
        Close();
    }
    return ok;
}

int ClientSocket::Send(const uint8_t* bytes, int length) {
    if (!IsOpen() || bytes == nullptr || length <= 0) {
        return 0;
    }
    const int n = ::send(static_cast<SOCKET>(sock), reinterpret_cast<const char*>(bytes), length, 0);
    return n > 0 ? n : 0;
}

int ClientSocket::Receive(uint8_t* buffer, int maximum) {
    if (!IsOpen() || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    const int n = ::recv(static_cast<SOCKET>(sock), reinterpret_cast<char*>(buffer), maximum, 0);
    return n > 0 ? n : 0;
}
