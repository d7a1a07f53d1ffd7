#pragma once

#include "platform/line_handle.h"

// An owned stream socket descriptor. The system's socket layer needs no start-up
// call here, so there is no process-wide reference count to keep.
class Socket {
public:
    Socket() = default;
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual void Close();
    bool IsOpen() const { return sock >= 0; }

    // The open socket, for waiting until it has bytes or room; empty when closed.
    LineHandle Line() const { return LineHandle(sock); }

protected:
    int sock = -1;
};
