#include "io/io_thread.h"

IOThread::~IOThread() {
    Stop();
}

void IOThread::Start() {
    if (thread.Joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(stopEventLock);
        stopEvent = false;
    }
    stopRequested.store(false, std::memory_order_release);
    thread.Start([this] { Entry(); });
}

void IOThread::Stop() {
    if (!thread.Joinable()) {
        return;
    }
    stopRequested.store(true, std::memory_order_release);
    WakeRun();
    {
        std::lock_guard<std::mutex> guard(stopEventLock);
        stopEvent = true;
    }
    stopEventSignal.NotifyAll();
    thread.Join();
}

void IOThread::Run() {
    WaitForStopRequest();
}

// Leaves the stop event signalled: the thread entry still waits for it.
void IOThread::WaitForStopRequest() {
    std::unique_lock<std::mutex> held(stopEventLock);
    stopEventSignal.Wait(held, [this] { return stopEvent; });
}

void IOThread::WaitForStopEvent() {
    std::unique_lock<std::mutex> held(stopEventLock);
    stopEventSignal.Wait(held, [this] { return stopEvent; });
    stopEvent = false;
}

void IOThread::Entry() {
    try {
        Run();
    } catch (...) {
        // The loop is over; the thread stays until its owner stops it.
    }
    WaitForStopEvent();
}
