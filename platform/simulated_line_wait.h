#pragma once

#include <atomic>
#include <cstdint>

#include "platform/line_handle.h"
#include "platform/line_waiter.h"
#include "platform/simulated_time.h"

// LineWaiter::Wait on the run's simulated clock: the line is empty or a
// simulated line's end, and `woken` is the waiter's Wake, which is taken.
LineWaitResult SimulatedLineWait(SimulatedTime& clock, std::atomic<bool>& woken,
                                 const LineHandle& line, bool sending, int32_t timeoutMs);

// LineWaiter::Wake on the simulated clock.
void SimulatedLineWake(SimulatedTime& clock, std::atomic<bool>& woken);
