#include "platform/line_waiter.h"

#include <windows.h>
#include <winsock2.h>

#include "platform/simulated_line_wait.h"

#include <memory>
#include <vector>

#include "platform/win32_port_event_calls.h"

// A serial port is watched with an overlapped WaitCommEvent, a socket with
// WSAEventSelect; either wait is ended before Wait returns, so the port or
// socket is never left with a wait of ours outstanding when its owner reads,
// writes or closes it.

// A port's event wait: the system writes the events that ended it into `mask`,
// and its status into `overlapped`, until the wait has ended. It lives as long
// as the waiter, never in one Wait's stack frame: Wine ends a port wait from a
// thread of its own that polls the port and writes the mask every few
// milliseconds, and a wait that has not ended yet would write into whatever
// the frame's memory holds next. Each has an event of its own, set by the
// system when the wait ends.
struct PortEventWait {
    HANDLE port = nullptr;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    DWORD mask = 0;
    bool pending = false;

    PortEventWait() = default;
    PortEventWait(const PortEventWait&) = delete;
    PortEventWait& operator=(const PortEventWait&) = delete;
    ~PortEventWait() {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }

    // True once the system has ended the wait; asks the event only, never
    // the port.
    bool Ended() const { return !pending || WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

struct LineWaiter::Events {
    // Auto-reset: a Wake given while nobody waits stays set until one Wait takes it.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE line = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::unique_ptr<PortEventWait> portWait = std::make_unique<PortEventWait>();
    // Waits that would not end when told to. Their port may be closed, or its
    // handle reused for another object, as soon as Wait returns, so nothing is
    // done with it again: the system still writes into each until its event
    // says it has ended, and only then is it freed.
    std::vector<std::unique_ptr<PortEventWait>> abandoned;

    ~Events() {
        if (wake != nullptr) {
            CloseHandle(wake);
        }
        if (line != nullptr) {
            CloseHandle(line);
        }
    }

    // Frees the abandoned waits that have ended since.
    void FreeEndedWaits() {
        std::erase_if(abandoned,
                      [](const std::unique_ptr<PortEventWait>& wait) { return wait->Ended(); });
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
    if (!PortEventCalls().clearCommError(port, &errors, &status)) {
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
    if (wait.Ended()) {
        wait.pending = false;
        return true;
    }
    PortEventCalls().setCommMask(wait.port, 0);
    PortEventCalls().cancelIoEx(wait.port, &wait.overlapped);
    if (WaitForSingleObject(wait.event, kPortWaitEndMs) != WAIT_OBJECT_0) {
        return false;
    }
    wait.pending = false;
    return true;
}

// Arms the port's event wait, which has no wait pending. Returns true when the
// port needs the caller now, with no wait left pending.
bool StartPortWait(PortEventWait& wait, HANDLE port, bool sending) {
    wait.port = port;
    const Win32PortEventCalls& calls = PortEventCalls();
    if (PortNeedsAttention(port, sending)) {
        return true;
    }
    const DWORD wanted = EV_RXCHAR | EV_ERR | EV_BREAK | (sending ? EV_TXEMPTY : 0);
    if (wait.event == nullptr || !calls.setCommMask(port, wanted)) {
        return true;
    }
    ResetEvent(wait.event);
    wait.overlapped = OVERLAPPED{};
    wait.overlapped.hEvent = wait.event;
    if (calls.waitCommEvent(port, &wait.mask, &wait.overlapped)) {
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
    // Every Wait ends its port's wait or abandons it; the system still writes
    // into an abandoned one that has not ended since, so its memory and event
    // are left to it rather than freed under it.
    events->FreeEndedWaits();
    for (std::unique_ptr<PortEventWait>& wait : events->abandoned) {
        static_cast<void>(wait.release());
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

    events->FreeEndedWaits();
    PortEventWait& portWait = *events->portWait;
    const SOCKET lineSocket =
        line.LineKind() == LineHandle::Kind::kSocket ? line.SocketHandle() : INVALID_SOCKET;
    bool lineArmed = false;
    bool portArmed = false;
    if (line.LineKind() == LineHandle::Kind::kSerialPort) {
        if (StartPortWait(portWait, line.PortHandle(), sending)) {
            result.lineReady = true;
            limit = 0;
        }
        portArmed = portWait.pending;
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
    } else if (portArmed) {
        watched[count++] = portWait.event;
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
    if (portArmed && (outcome == WAIT_OBJECT_0 + lineIndex || portWait.Ended())) {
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

    if (!EndPortWait(portWait)) {
        // The wait would not end: its port is never touched again (the
        // owner may close it the moment this returns), and the next wait is
        // a new one. The line is called ready, so that the caller looks at
        // it and meets whatever keeps the port from answering.
        events->abandoned.push_back(std::move(events->portWait));
        events->portWait = std::make_unique<PortEventWait>();
        result.lineReady = true;
    }
    if (lineSocket != INVALID_SOCKET && lineArmed) {
        WSAEventSelect(lineSocket, nullptr, 0);
    }
    return result;
}
