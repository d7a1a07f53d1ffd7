/*
 * Looks a host up for every address family and turns each result into canonical numeric text. It
 * then sorts the texts and keeps each once, so that spellings of one endpoint compare equal.
 */
#include "platform/host_addresses.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.h"
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>

#include "platform/ip_address_text.h"

std::vector<std::string> HostAddresses(const std::string& host) {
#if defined(_WIN32)
    // A socket object keeps Winsock started while the look-up runs.
    const Socket winsock;
#endif
    std::vector<std::string> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps each address from being listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(at->ai_addr, static_cast<socklen_t>(at->ai_addrlen), text, sizeof text,
                        nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.push_back(CanonicalHostText(text));
        }
    }
    freeaddrinfo(found);
    // Sorting is by text. unique needs equal texts side by side, and this also merges a mapped
    // IPv6 address with its IPv4 form.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}
