#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/simulated_time.h"

// A condition variable whose waits are measured on the clock of the run: the
// system's, or the run's simulated clock while one lives (see SimulatedTime).
// Waits always come with the predicate they wait for.
class TimedCondition {
public:
    TimedCondition() = default;
    TimedCondition(const TimedCondition&) = delete;
    TimedCondition& operator=(const TimedCondition&) = delete;

    // Any thread, with or without the lock held; the state must have changed
    // under the lock before.
    void NotifyAll() {
        if (SimulatedTime* simulated = SimulatedTime::Current()) {
            simulated->Notify();
        }
        condition.notify_all();
    }

    template <typename Predicate>
    void Wait(std::unique_lock<std::mutex>& held, Predicate ready) {
        if (SimulatedTime* simulated = SimulatedTime::Current()) {
            SimulatedWait(*simulated, held, std::nullopt, ready);
            return;
        }
        condition.wait(held, ready);
    }

    // True when `ready` holds, false when timeoutMs passed first.
    template <typename Predicate>
    bool WaitFor(std::unique_lock<std::mutex>& held, uint32_t timeoutMs, Predicate ready) {
        if (SimulatedTime* simulated = SimulatedTime::Current()) {
            const uint64_t deadline = simulated->NowMicroseconds() + uint64_t{timeoutMs} * 1000;
            return SimulatedWait(*simulated, held, deadline, ready);
        }
        return condition.wait_for(held, std::chrono::milliseconds(timeoutMs), ready);
    }

private:
    // The lock is let go while the clock's waiter blocks; the generation read
    // under it catches a change made between the two.
    template <typename Predicate>
    static bool SimulatedWait(SimulatedTime& simulated, std::unique_lock<std::mutex>& held,
                              std::optional<uint64_t> deadlineUs, Predicate ready) {
        for (;;) {
            const uint64_t generation = simulated.Generation();
            if (ready()) {
                return true;
            }
            if (deadlineUs && simulated.NowMicroseconds() >= *deadlineUs) {
                return false;
            }
            held.unlock();
            simulated.Block(generation, deadlineUs);
            held.lock();
        }
    }

    std::condition_variable condition;
};
