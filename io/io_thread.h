#pragma once

#include <atomic>
#include <mutex>

#include "platform/thread.h"
#include "platform/timed_condition.h"

// Owns one worker thread that runs Run until Stop. A Run that ends early leaves the
// thread parked until Stop, so Stop is the one place where the thread ends.
// A derived class must call Stop in its own destructor: once that has run, Run
// can no longer be called safely.
class IOThread {
public:
    IOThread() = default;
    virtual ~IOThread();
    IOThread(const IOThread&) = delete;
    IOThread& operator=(const IOThread&) = delete;

    // Starts the thread unless one runs.
    void Start();

    // Asks the thread to stop and waits for it; nothing happens when none runs.
    void Stop();

    bool Running() const { return thread.Joinable(); }

protected:
    // The thread body; the base version idles until stop is requested.
    virtual void Run();

    // Called by Stop once the stop flag is set, so that a Run sleeping until it
    // has work wakes up and sees the flag. The base Run needs nothing.
    virtual void WakeRun() {}

    bool StopRequested() const { return stopRequested.load(std::memory_order_acquire); }

private:
    void Entry();
    void WaitForStopEvent();
    void WaitForStopRequest();

    std::atomic<bool> stopRequested{false};
    std::mutex stopEventLock;
    TimedCondition stopEventSignal;
    bool stopEvent = false;
    Thread thread;
};
