#include "platform/socket.h"

#include <unistd.h>

Socket::~Socket() {
    Close();
}

void Socket::Close() {
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
}
