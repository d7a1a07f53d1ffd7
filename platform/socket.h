#pragma once

#include <cstdint>

#include "platform/line_handle.h"

// An owned stream socket. On Windows the socket layer needs a start-up call:
// the first Socket makes it and the end of the last one undoes it, through a
// process-wide count. Linux needs none.
class Socket {
public:
#if defined(_WIN32)
    using Descriptor = uintptr_t;
    static constexpr Descriptor kNone = ~Descriptor(0);
#else
    using Descriptor = int;
    static constexpr Descriptor kNone = -1;
#endif

    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual void Close();
    bool IsOpen() const { return sock != kNone; }

    // The open socket, for waiting until it has bytes or room; empty when closed.
    LineHandle Line() const;

protected:
    Descriptor sock = kNone;
};
