/*
 * Ties Winsock's startup and cleanup to the number of live Socket objects. The first Socket made
 * starts Winsock, and the last one destroyed cleans it up, both under one lock.
 */
#include "platform/socket.h"

#include <winsock2.h>

#include <mutex>

namespace {

// Version 2.2 is what every Windows since 98 has; the calls used here are
// those of 1.1.
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

std::mutex startupLock;
int startupCount = 0;
// Records whether startup succeeded, so WSACleanup is called only after a startup that worked.
bool started = false;

}  // namespace

Socket::Socket() {
    std::lock_guard<std::mutex> guard(startupLock);
    if (startupCount++ == 0) {
        WSADATA data{};
        started = WSAStartup(kWinsockVersion, &data) == 0;
    }
}

Socket::~Socket() {
    // The socket is closed before the count drops, so the last socket closes before WSACleanup.
    Close();
    std::lock_guard<std::mutex> guard(startupLock);
    if (--startupCount == 0 && started) {
        WSACleanup();
        started = false;
    }
}

void Socket::Close() {
    if (sock != kNone) {
        closesocket(static_cast<SOCKET>(sock));
        sock = kNone;
    }
}

LineHandle Socket::Line() const {
    return IsOpen() ? LineHandle::Socket(sock) : LineHandle();
}
