#pragma once

#include <cstdint>

// A serial port or socket as a LineWaiter sees it. The port or socket that owns the
// line hands it out; nothing outside this folder looks inside. Empty while the
// line is closed.
#if defined(_WIN32)
// Windows waits for a serial port and for a socket by different means, so the
// handle says which of the two it is.
class LineHandle {
public:
    enum class Kind { kNone, kSerialPort, kSocket };

    LineHandle() = default;
    static LineHandle SerialPort(void* handle) { return LineHandle(Kind::kSerialPort, handle, 0); }
    static LineHandle Socket(uintptr_t socket) { return LineHandle(Kind::kSocket, nullptr, socket); }

    bool Empty() const { return kind == Kind::kNone; }
    Kind LineKind() const { return kind; }
    void* PortHandle() const { return port; }
    uintptr_t SocketHandle() const { return socket; }

private:
    LineHandle(Kind kind, void* port, uintptr_t socket) : kind(kind), port(port), socket(socket) {}

    Kind kind = Kind::kNone;
    void* port = nullptr;
    uintptr_t socket = 0;
};
#else
class LineHandle {
public:
    LineHandle() = default;
    explicit LineHandle(int descriptor) : descriptor(descriptor) {}

    bool Empty() const { return descriptor < 0; }
    int Descriptor() const { return descriptor; }

private:
    int descriptor = -1;
};
#endif
