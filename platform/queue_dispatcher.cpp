/*
 * Holds posted calls in a locked first-in, first-out queue and runs them on the thread that drains
 * it. Each call runs with the lock released, so a call may Post more without deadlock.
 */
#include "platform/queue_dispatcher.h"

#include "platform/simulated_time.h"

void QueueDispatcher::Post(std::function<void()> call) {
    if (!call) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }
    // Waking after the lock is dropped lets a waiting RunOne take the call at once.
    posted.NotifyAll();
}

std::function<void()> QueueDispatcher::TakeLocked() {
    std::function<void()> call = std::move(calls.front());
    calls.pop_front();
    return call;
}

bool QueueDispatcher::RunOne(uint32_t timeoutMs) {
    std::function<void()> call;
    {
        std::unique_lock<std::mutex> held(lock);
        if (!posted.WaitFor(held, timeoutMs, [this] { return !calls.empty(); })) {
            return false;
        }
        call = TakeLocked();
    }
    call();
    return true;
}

int QueueDispatcher::RunPending() {
    int ran = 0;
    // Takes one call at a time, so calls posted while one runs also run in this pass; it returns
    // only once the queue is seen empty.
    for (;;) {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> held(lock);
            if (calls.empty()) {
                return ran;
            }
            call = TakeLocked();
        }
        call();
        ++ran;
    }
}

bool QueueDispatcher::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const uint64_t deadlineUs = WaitClockMicroseconds() + uint64_t{timeoutMs} * 1000;
    while (!done()) {
        const uint64_t nowUs = WaitClockMicroseconds();
        if (nowUs >= deadlineUs) {
            // At the deadline done is checked once more, so a call that finished the work during
            // the last wait still counts.
            return done();
        }
        // The remaining time is rounded up to whole milliseconds: 1500 µs left waits 2 ms, and 1
        // to 999 µs waits 1 ms, never 0.
        RunOne(static_cast<uint32_t>((deadlineUs - nowUs + 999) / 1000));
    }
    return true;
}

int QueueDispatcher::PendingCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(calls.size());
}
