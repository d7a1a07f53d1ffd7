#pragma once

#include <cstdint>

#include "platform/socket.h"

// An IPv4 TCP client: a host name or dotted address, or an address in network
// byte order, and a connect bounded by a time-out. Once connected the socket is
// non-blocking, so Send and Receive return at once.
class ClientSocket : public Socket {
public:
    static constexpr int kHostSize = 512;
    static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

    ClientSocket();
    ~ClientSocket() override;

    // Both are ignored while a socket is open. A name longer than the host field
    // is cut to fit.
    void SetHost(const char* name, uint16_t port);
    void SetAddress(uint32_t addressNetworkOrder, uint16_t port);

    bool Connect(uint32_t timeoutMs);

    // Bytes accepted or received; 0 on any error, on would-block and at the end of
    // the connection. Never raises SIGPIPE.
    int Send(const uint8_t* bytes, int length);
    int Receive(uint8_t* buffer, int maximum);

    const char* Host() const { return host; }
    uint32_t Address() const { return ipAddress; }
    uint16_t Port() const { return port; }

private:
    bool ResolveHost();

    char host[kHostSize];
    uint32_t ipAddress = kNoAddress;
    uint16_t port = 0;
};
