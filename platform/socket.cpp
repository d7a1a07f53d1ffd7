/*
 * Close releases the descriptor and resets it to kNone, so later calls to Close do nothing.
 */
#include "platform/socket.h"

#include <unistd.h>

Socket::Socket() = default;

Socket::~Socket() {
    Close();
}

void Socket::Close() {
    if (sock >= 0) {
        ::close(sock);
        sock = kNone;
    }
}

LineHandle Socket::Line() const {
    return LineHandle(sock);
}
