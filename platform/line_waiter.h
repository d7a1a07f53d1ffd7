#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/line_handle.h"

// What ended a LineWaiter::Wait; both may hold.
struct LineWaitResult {
    bool woken = false;      // Wake was called
    bool lineReady = false;  // the line has bytes, room for bytes, or has failed
};

// Lets an IO thread sleep until its line needs it: bytes to read, room to write
// while it has bytes to send, or a Wake from another thread (bytes queued, the
// queue cleared, a stop). While a simulated clock lives (SimulatedTime), it
// waits on that clock for a simulated line, or for no line.
class LineWaiter {
public:
    static constexpr int32_t kNoTimeLimit = -1;

    LineWaiter();
    ~LineWaiter();
    LineWaiter(const LineWaiter&) = delete;
    LineWaiter& operator=(const LineWaiter&) = delete;

    // From any thread: ends the Wait in progress at once, or else the next one.
    // Wakes given while nobody waits are kept; any number of them end one Wait.
    void Wake();

    // Sleeps until `line` has bytes to read or has failed (hung up, or in error: a
    // read or write on it then fails at once), until it can take bytes when
    // `sending` is set, until Wake, or until timeoutMs has passed (kNoTimeLimit:
    // no limit). An empty line is not watched. Called by one thread at a time.
    LineWaitResult Wait(const LineHandle& line, bool sending, int32_t timeoutMs);

private:
    std::atomic<bool> simulatedWake{false};
#if defined(_WIN32)
    // The wake-up event and what a wait on a port or socket needs; they live
    // as long as the waiter, so no wait ever refers to a closed event.
    struct Events;
    std::unique_ptr<Events> events;
#else
    int wakeDescriptor = -1;
#endif
};
