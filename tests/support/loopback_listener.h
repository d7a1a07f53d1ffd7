#pragma once

#include <cstdint>

// A TCP socket listening on 127.0.0.1 at a port the system chose, closed with
// the object: the server's side of a test, on no fixed port that a test running
// beside it could also take.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();

    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // 0 when no socket could be made to listen.
    uint16_t Port() const { return port; }

    // Whether a client has connected and waits to be accepted, within timeoutMs.
    bool ClientWaiting(int timeoutMs) const;

    // The next client's descriptor (the caller closes it), or -1 when none
    // came within timeoutMs.
    int Accept(int timeoutMs) const;

private:
    int fd = -1;
    uint16_t port = 0;
};
