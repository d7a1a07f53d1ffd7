#include "platform/line_waiter.h"

#include <windows.h>
#include <winsock2.h>

#include "platform/simulated_line_wait.h"

// A serial port is watched with an overlapped WaitCommEvent, a socket with
// WSAEventSelect; either wait is ended before Wait returns, so the port or
// socket is never left with a wait of ours outstanding when its owner reads,
// writes or closes it.

// A port's event wait: the system writes the events that ended it into `mask`,
// and its status into `overlapped`, until the wait has ended. It lives as long
// as the waiter, never in one Wait's stack frame: Wine ends a port wait from a
// thread of its own that polls the port and writes the mask every few
// milliseconds, and a wait that has not ended yet would write into whatever
// the frame's memory holds next.
struct PortEventWait {
    HANDLE port = nullptr;
    OVERLAPPED overlapped{};
    DWORD mask = 0;
    bool pending = false;
};

struct LineWaiter::Events {
    // Auto-reset: a Wake given while nobody waits stays set until one Wait takes it.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE line = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PortEventWait portWait;

    ~Events() {
        if (wake != nullptr) {
            CloseHandle(wake);
        }
        if (line != nullptr) {
            CloseHandle(line);
        }
    }
};

namespace {

// Without a wake-up event nobody can end a wait from outside, so no wait lasts
// longer than this: the thread then looks at its work as often as a polling
// one would.
constexpr DWORD kUnwakeableWaitMs = 1;

// True when the port already has what the caller waits for, or has failed:
// bytes received, room to send, or a line error that the next read or write
// meets at once.
bool PortNeedsAttention(HANDLE port, bool sending) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status)) {
        return true;
    }
    return errors != 0 || status.cbInQue > 0 || (sending && status.cbOutQue == 0);
}

// How long EndPortWait waits for a wait it ended to say so; Wine's polling
// thread takes up to about 10 ms.
constexpr DWORD kPortWaitEndMs = 2000;

// Ends a pending event wait: a new mask completes it, and cancelling covers a
// driver that does not. The wait has ended when its event is set, and only
// then: Wine's thread sets the event as the last thing it does with the wait,
// after the mask and the status, while the status itself can read "pending"
// for good (Wine writes that after starting the thread, which may have ended
// by then). A wait taken as ended by its status alone would leave the event
// to be set later: the next wait would then seem to end at once, with its own
// thread still running. True when no wait is left pending.
bool EndPortWait(PortEventWait& wait) {
    if (!wait.pending) {
        return true;
    }
    if (WaitForSingleObject(wait.overlapped.hEvent, 0) != WAIT_OBJECT_0) {
        SetCommMask(wait.port, 0);
        CancelIoEx(wait.port, &wait.overlapped);
        if (WaitForSingleObject(wait.overlapped.hEvent, kPortWaitEndMs) != WAIT_OBJECT_0) {
            return false;
        }
    }
    wait.pending = false;
    return true;
}

// Arms the port's event wait. Returns true when the port needs the caller now,
// with no wait left pending; also when a wait that would not end is still
// pending, so that the caller looks at the port as a polling one would.
bool StartPortWait(PortEventWait& wait, HANDLE port, HANDLE event, bool sending) {
    if (!EndPortWait(wait)) {
        Sleep(kUnwakeableWaitMs);
        return true;
    }
    wait.port = port;
    if (PortNeedsAttention(port, sending)) {
        return true;
    }
    const DWORD wanted = EV_RXCHAR | EV_ERR | EV_BREAK | (sending ? EV_TXEMPTY : 0);
    if (!SetCommMask(port, wanted)) {
        return true;
    }
    ResetEvent(event);
    wait.overlapped = OVERLAPPED{};
    wait.overlapped.hEvent = event;
    if (WaitCommEvent(port, &wait.mask, &wait.overlapped)) {
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return true;
    }
    wait.pending = true;
    // A byte that arrived after the check above but before the mask was set
    // raises no event: look once more now that the wait is armed.
    return PortNeedsAttention(port, sending);
}

}  // namespace

LineWaiter::LineWaiter() : events(std::make_unique<Events>()) {}

LineWaiter::~LineWaiter() {
    if (!EndPortWait(events->portWait)) {
        // The system still writes into a wait that would not end: its memory
        // is left to it rather than freed under it.
        static_cast<void>(events.release());
    }
}

void LineWaiter::Wake() {
    if (SimulatedTime* simulated = SimulatedTime::Current()) {
        SimulatedLineWake(*simulated, simulatedWake);
        return;
    }
    if (events->wake != nullptr) {
        SetEvent(events->wake);
    }
}

LineWaitResult LineWaiter::Wait(const LineHandle& line, bool sending, int32_t timeoutMs) {
    if (SimulatedTime* simulated = SimulatedTime::Current();
        simulated != nullptr && line.LineKind() == LineHandle::Kind::kNone) {
        return SimulatedLineWait(*simulated, simulatedWake, line, sending, timeoutMs);
    }
    LineWaitResult result;
    HANDLE watched[2] = {};
    DWORD count = 0;
    DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (events->wake != nullptr) {
        watched[count++] = events->wake;
    } else if (limit > kUnwakeableWaitMs) {
        limit = kUnwakeableWaitMs;
    }
    const DWORD lineIndex = count;

    PortEventWait& portWait = events->portWait;
    const SOCKET lineSocket =
        line.LineKind() == LineHandle::Kind::kSocket ? line.SocketHandle() : INVALID_SOCKET;
    bool lineArmed = false;
    if (line.LineKind() == LineHandle::Kind::kSerialPort) {
        if (StartPortWait(portWait, line.PortHandle(), events->line, sending)) {
            result.lineReady = true;
            limit = 0;
        }
        lineArmed = portWait.pending;
    } else if (lineSocket != INVALID_SOCKET) {
        // Each association records the conditions that already hold (bytes
        // waiting, room to send, the peer gone), so nothing is missed between
        // two waits.
        WSAResetEvent(events->line);
        const long wanted = FD_READ | FD_CLOSE | (sending ? FD_WRITE : 0);
        if (WSAEventSelect(lineSocket, events->line, wanted) == 0) {
            lineArmed = true;
        } else {
            result.lineReady = true;
            limit = 0;
        }
    }
    if (lineArmed && events->line != nullptr) {
        watched[count++] = events->line;
    }

    DWORD outcome = WAIT_TIMEOUT;
    if (count == 0) {
        Sleep(limit);
    } else {
        outcome = WaitForMultipleObjects(count, watched, FALSE, limit);
    }
    if (events->wake != nullptr && outcome == WAIT_OBJECT_0) {
        result.woken = true;
    }
    if (lineArmed && (outcome == WAIT_OBJECT_0 + lineIndex ||
                      WaitForSingleObject(events->line, 0) == WAIT_OBJECT_0)) {
        result.lineReady = true;
    }
    // The line and a wake-up may come together: take the wake-up now, so that
    // the next Wait does not end for a reason already served.
    if (!result.woken && events->wake != nullptr &&
        WaitForSingleObject(events->wake, 0) == WAIT_OBJECT_0) {
        result.woken = true;
    }
    if (outcome == WAIT_FAILED && !line.Empty()) {
        // A wait that fails will fail again at once: pause, and call the line
        // ready, so that the caller looks at it and paces itself as it does
        // for a line that moves nothing.
        Sleep(kUnwakeableWaitMs);
        result.lineReady = true;
    }

    EndPortWait(portWait);
    if (lineSocket != INVALID_SOCKET && lineArmed) {
        WSAEventSelect(lineSocket, nullptr, 0);
    }
    return result;
}
