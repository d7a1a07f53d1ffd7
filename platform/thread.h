#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/simulated_time.h"

// A thread of the program. Started while a simulated clock lives, it is one of
// the run's participants (see SimulatedTime) from Start until its body
// returns, and a Join waits on that clock.
class Thread {
public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body on a new thread; the previous one must have been joined.
    void Start(std::function<void()> body);

    // Waits for the body to return; nothing happens when no thread runs.
    void Join();

    bool Joinable() const { return thread.joinable(); }

private:
    std::thread thread;
    // Shared with the body, which sets it as it ends.
    std::shared_ptr<std::atomic<bool>> finished;
};
