#pragma once

#include <cstdint>
#include <mutex>

#include "io/tick_timer.h"
#include "platform/timed_condition.h"

// Lets a thread sleep until another one reports progress (a frame queued, the send
// ring drained) or until its time-out has passed. The sleeper takes a Mark before it
// looks at what the progress changes, and sleeps beyond that mark: progress reported
// in between ends the sleep at once instead of being missed.
class ProgressSignal {
public:
    ProgressSignal() = default;
    ProgressSignal(const ProgressSignal&) = delete;
    ProgressSignal& operator=(const ProgressSignal&) = delete;

    uint64_t Mark() const;

    // Any thread; wakes every sleeper.
    void Notify();

    // Returns once Notify has been called after `mark` was taken, or once `timer`
    // has reached timeoutMs, or early for no reason at all: the caller looks again
    // at its state and at the time.
    void SleepBeyond(uint64_t mark, const TickTimer& timer, uint32_t timeoutMs);

private:
    mutable std::mutex lock;
    TimedCondition progressed;
    uint64_t count = 0;
};
