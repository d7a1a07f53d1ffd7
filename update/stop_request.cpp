/*
 * Sets a stop flag and wakes every waiter, so that Wait ends early once a stop is requested.
 */
#include "update/stop_request.h"

void StopRequest::Request() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set while holding the waiters' lock, so that a waiter cannot check the flag and then
        // miss the wake-up.
        requested.store(true);
    }
    changed.NotifyAll();
}

bool StopRequest::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock);
    return !changed.WaitFor(guard, ms, [this] { return requested.load(); });
}
