#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

// How a connection attempt ended.
enum class TcpConnectStatus {
    kOk,
    kNameNotFound,  // the host name has no address
    kRefused,       // nothing listens at the port, or the peer reset the attempt
    kTimedOut,      // no answer within the time-out
    kFailed,        // any other error of the system
};

struct TcpConnectResult {
    TcpConnectStatus status = TcpConnectStatus::kOk;
    int systemError = 0;

    bool Ok() const { return status == TcpConnectStatus::kOk; }
};

// A TCP client to a host name, an IPv4 address or an IPv6 address (each of the
// name's addresses is tried in turn within the one time-out). Once connected the
// socket is non-blocking and sends every write at once (no Nagle delay).
class TcpStream : public Socket {
public:
    TcpStream();
    ~TcpStream() override;

    TcpConnectResult Connect(const std::string& host, uint16_t port, uint32_t timeoutMs);

    // Bytes accepted; 0 when the socket takes none now (full, or failed: see Failed).
    int Send(const uint8_t* bytes, int length);
    // Bytes received; 0 when none are waiting, and also at the end of the
    // connection or on an error, after which Failed() holds.
    int Receive(uint8_t* buffer, int maximum);

    // True once the peer has closed the connection or it has failed.
    bool Failed() const { return failed; }

private:
    bool failed = false;
};
