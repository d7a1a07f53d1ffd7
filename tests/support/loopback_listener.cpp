#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackListener::LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // sin_port stays 0, so bind takes a kernel-chosen port, which getsockname then reads back; if
    // any step fails, Port() stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
}

LoopbackListener::~LoopbackListener() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool LoopbackListener::ClientWaiting(int timeoutMs) const {
    pollfd waiting{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&waiting, 1, timeoutMs) > 0;
}

int LoopbackListener::Accept(int timeoutMs) const {
    if (!ClientWaiting(timeoutMs)) {
        return -1;
    }
    // SOCK_CLOEXEC keeps the accepted descriptor out of the programs the tests exec.
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}
