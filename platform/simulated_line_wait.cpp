/*
 * Waits on the simulated clock until the waiter is woken, the line end has bytes or is pulled,
 * sending is asked for, or the timeout passes; a negative timeout means no deadline. Each round
 * reads the clock's generation before it checks the state and then blocks on that generation, so a
 * Notify that comes in between ends the block at once.
 */
#include "platform/simulated_line_wait.h"

#include <algorithm>
#include <optional>

#include "platform/simulated_line.h"

LineWaitResult SimulatedLineWait(SimulatedTime& clock, std::atomic<bool>& woken,
                                 const LineHandle& line, bool sending, int32_t timeoutMs) {
    const SimulatedLineEnd* end = line.SimulatedEnd();
    std::optional<uint64_t> deadline;
    if (timeoutMs >= 0) {
        deadline = clock.NowMicroseconds() + static_cast<uint64_t>(timeoutMs) * 1000;
    }
    LineWaitResult result;
    for (;;) {
        const uint64_t generation = clock.Generation();
        result.woken = woken.exchange(false);
        // A simulated line takes every byte at once: room to send is always there.
        result.lineReady = end != nullptr && (sending || end->Readable());
        if (result.woken || result.lineReady) {
            return result;
        }
        const uint64_t now = clock.NowMicroseconds();
        if (deadline && now >= *deadline) {
            return result;
        }
        std::optional<uint64_t> until = deadline;
        if (end != nullptr) {
            if (const std::optional<uint64_t> arrival = end->NextArrivalUs()) {
                // The block also ends when the next byte arrives, so data is seen as it lands
                // rather than at the timeout.
                until = until ? std::min(*until, *arrival) : *arrival;
            }
        }
        clock.Block(generation, until);
    }
}

void SimulatedLineWake(SimulatedTime& clock, std::atomic<bool>& woken) {
    woken.store(true);
    clock.Notify();
}
