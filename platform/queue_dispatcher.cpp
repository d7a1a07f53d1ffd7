#include "platform/queue_dispatcher.h"

#include <chrono>

void QueueDispatcher::Post(std::function<void()> call) {
    if (!call) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }
    posted.notify_one();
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
        if (!posted.wait_for(held, std::chrono::milliseconds(timeoutMs),
                             [this] { return !calls.empty(); })) {
            return false;
        }
        call = TakeLocked();
    }
    call();
    return true;
}

int QueueDispatcher::RunPending() {
    int ran = 0;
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return done();
        }
        RunOne(static_cast<uint32_t>(left.count()));
    }
    return true;
}

int QueueDispatcher::PendingCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(calls.size());
}
