#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

// Bytes that arrived together, with the rate the line was set to when they were
// read (0 on a line without a rate, such as TCP).
struct ReceivedChunk {
    std::vector<uint8_t> bytes;
    int rate = 0;
};

// The device's end of the connection: a pseudo-terminal or a loopback socket,
// served from one poll loop.
class DeviceLine {
public:
    virtual ~DeviceLine() = default;

    // Appends the descriptors to wait on; wantWrite asks to wake when writable.
    virtual void AddPollFds(std::vector<pollfd>& fds, bool wantWrite) = 0;
    // Looks at the results for the descriptors that AddPollFds appended (from
    // first on) and appends what arrived.
    virtual void Service(const pollfd* first, std::vector<ReceivedChunk>& received) = 0;
    // The longest the loop may wait before calling Service again without an
    // event; -1 when events are enough.
    virtual int PollIntervalMs() const = 0;

    // Whether somebody is at the other end to hear the device.
    virtual bool PeerPresent() const = 0;
    // Writes what the line takes now; returns the count (0 when it would block),
    // or -1 when the peer is gone.
    virtual int Write(const uint8_t* bytes, int length) = 0;

    // The baud rate the other side has set on the line now; 0 on a line
    // without a rate (TCP), -1 for a rate that is not a standard one.
    virtual int CurrentRate() const { return 0; }

    // The part of the READY line after "READY ".
    virtual std::string ReadyText() const = 0;
};
