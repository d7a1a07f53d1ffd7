/*
 * Notify counts progress under the lock; a sleeper waits on the condition until the count differs
 * from its mark or the time limit passes.
 */
#include "io/progress_signal.h"

uint64_t ProgressSignal::Mark() const {
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

void ProgressSignal::Notify() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
    }
    progressed.NotifyAll();
}

void ProgressSignal::SleepBeyond(uint64_t mark, const TickTimer& timer, uint32_t timeoutMs) {
    const uint32_t limitMs = timer.SleepLimitMs(timeoutMs);
    // A zero limit returns at once without taking the lock.
    if (limitMs == 0) {
        return;
    }
    std::unique_lock<std::mutex> held(lock);
    progressed.WaitFor(held, limitMs, [&] { return count != mark; });
}
