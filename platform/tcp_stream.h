#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

// How a connection attempt ended.
enum class TcpConnectStatus {
    kOk,
    kNameNotFound,  // the name service says that the host name has no address
    kLookupFailed,  // the name could not be looked up (no answer from the name service, ...)
    kRefused,       // nothing listens at the port, or the peer reset the attempt
    kTimedOut,      // no answer within the time-out
    kFailed,        // any other error of the system
};

struct TcpConnectResult {
    TcpConnectStatus status = TcpConnectStatus::kOk;
    int systemError = 0;
    // The name service's own words for a failed lookup; empty otherwise.
    std::string lookupError;

    bool Ok() const { return status == TcpConnectStatus::kOk; }
};

// The part of the time left that the next of `addressesLeft` addresses of a
// name may take to connect: an even share, so that a silent address (a
// filtered IPv6 address of a dual-stack name) leaves time for the others, and
// one refused at once leaves its share to them.
inline uint32_t ConnectShareMs(uint32_t msLeft, std::size_t addressesLeft) {
    return addressesLeft > 1 ? static_cast<uint32_t>(msLeft / addressesLeft) : msLeft;
}

// A TCP client to a host name, an IPv4 address or an IPv6 address (each of the
// name's addresses is tried in turn, each within its share of the time-out).
// Once connected the socket is non-blocking and sends every write at once (no
// Nagle delay). Send and Receive run on one thread at a time; Failed may be
// asked from any.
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
    bool Failed() const { return failed.load(std::memory_order_acquire); }
    // The peer's numeric address and port ("127.0.0.1", "::1"); empty when
    // not connected.
    std::string PeerAddress(uint16_t& port) const;

private:
    void MarkFailed() { failed.store(true, std::memory_order_release); }

    std::atomic<bool> failed{false};
};
