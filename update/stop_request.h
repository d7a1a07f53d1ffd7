#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/timed_condition.h"

// A request that a worker stop at its next safe point: between two requests to
// the device, never inside one. The worker's pauses and the wait for the
// device's restart after the finish command end as soon as the request comes.
// Any thread may make it; it holds for the rest of the controller's life.
class StopRequest {
public:
    void Request();
    bool Requested() const { return requested.load(); }

    // Waits `ms`, or less when a stop is requested meanwhile. True when the
    // whole time passed without one.
    bool Wait(uint32_t ms);

private:
    std::atomic<bool> requested{false};
    std::mutex lock;
    TimedCondition changed;
};
