#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/owner_thread_dispatcher.h"
#include "platform/timed_condition.h"

// The dispatcher of a thread without an event loop: Post queues the call and
// wakes the owner, which runs queued calls when it drains the queue (the CLI's
// main, a test). The owner is whichever thread drains; only one thread may.
class QueueDispatcher : public OwnerThreadDispatcher {
public:
    void Post(std::function<void()> call) override;

    // Runs the oldest queued call; waits up to timeoutMs for one to arrive.
    // Returns whether a call ran.
    bool RunOne(uint32_t timeoutMs);

    // Runs the calls already queued without waiting; returns how many ran.
    int RunPending();

    // Runs calls until `done` holds, checking it before each wait; gives up after
    // timeoutMs. Returns the final value of `done`.
    bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs);

    int PendingCount() const;

private:
    std::function<void()> TakeLocked();

    mutable std::mutex lock;
    TimedCondition posted;
    std::deque<std::function<void()>> calls;
};
