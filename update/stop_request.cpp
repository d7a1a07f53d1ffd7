#include "update/stop_request.h"

#include <chrono>

void StopRequest::Request() {
    {
        std::lock_guard<std::mutex> guard(lock);
        requested.store(true);
    }
    changed.notify_all();
}

bool StopRequest::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock);
    return !changed.wait_for(guard, std::chrono::milliseconds(ms),
                             [this] { return requested.load(); });
}
