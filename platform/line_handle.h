#pragma once

#include <cstdint>

class SimulatedLineEnd;

// A serial port or socket as a LineWaiter sees it. The port or socket that owns the
// line hands it out; nothing outside this folder looks inside. Empty while the
// line is closed. A line on the run's simulated clock is the end of a
// SimulatedLine instead.
#if defined(_WIN32)
// Windows waits for a serial port and for a socket by different means, so the
// handle says which of the two it is.
class LineHandle {
public:
    enum class Kind { kNone, kSerialPort, kSocket };

    LineHandle() = default;
    static LineHandle SerialPort(void* handle) { return LineHandle(Kind::kSerialPort, handle, 0); }
    static LineHandle Socket(uintptr_t socket) {
        return LineHandle(Kind::kSocket, nullptr, socket);
    }
    static LineHandle Simulated(const SimulatedLineEnd* end) {
        LineHandle handle;
        handle.simulated = end;
        return handle;
    }

    bool Empty() const { return kind == Kind::kNone && simulated == nullptr; }
    const SimulatedLineEnd* SimulatedEnd() const { return simulated; }
    Kind LineKind() const { return kind; }
    void* PortHandle() const { return port; }
    uintptr_t SocketHandle() const { return socket; }

private:
    LineHandle(Kind kind, void* port, uintptr_t socket) : kind(kind), port(port), socket(socket) {}

    Kind kind = Kind::kNone;
    void* port = nullptr;
    uintptr_t socket = 0;
    const SimulatedLineEnd* simulated = nullptr;
};
#else
class LineHandle {
public:
    LineHandle() = default;
    explicit LineHandle(int descriptor) : descriptor(descriptor) {}
    static LineHandle Simulated(const SimulatedLineEnd* end) {
        LineHandle handle;
        handle.simulated = end;
        return handle;
    }

    bool Empty() const { return descriptor < 0 && simulated == nullptr; }
    int Descriptor() const { return descriptor; }
    const SimulatedLineEnd* SimulatedEnd() const { return simulated; }

private:
    int descriptor = -1;
    const SimulatedLineEnd* simulated = nullptr;
};
#endif
