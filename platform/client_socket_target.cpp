/*
 * Holds where a ClientSocket is to connect and turns the host text into an IPv4 address in network
 * byte order. It tries a name look-up first and then a dotted address.
 */
#include "platform/client_socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include <cstring>

ClientSocket::ClientSocket() {
    host[0] = '\0';
}

ClientSocket::~ClientSocket() = default;

void ClientSocket::SetHost(const char* name, uint16_t newPort) {
    if (IsOpen()) {
        return;
    }
    // Clearing the address makes Connect look up the new name.
    ipAddress = kNoAddress;
    host[0] = '\0';
    if (name != nullptr) {
        std::strncpy(host, name, kHostSize - 1);
        host[kHostSize - 1] = '\0';
    }
    port = newPort;
}

void ClientSocket::SetAddress(uint32_t addressNetworkOrder, uint16_t newPort) {
    if (IsOpen()) {
        return;
    }
    host[0] = '\0';
    ipAddress = addressNetworkOrder;
    port = newPort;
}

bool ClientSocket::ResolveHost() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host[0] != '\0' && getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
        ipAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        // The first IPv4 result is used. One equal to kNoAddress counts as a failure, since it
        // would read as no address.
        return ipAddress != kNoAddress;
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    in_addr parsed{};
    ipAddress = inet_pton(AF_INET, host, &parsed) == 1 ? parsed.s_addr : kNoAddress;
    return ipAddress != kNoAddress;
}
