#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/simulated_time.h"

// A lock that is also used as a base of the object it protects. It is never
// locked twice by the same thread, so a non-recursive timed mutex serves.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { mutex.lock(); }

    // True when ownership was obtained within timeoutMs.
    bool Lock(uint32_t timeoutMs) {
        if (SimulatedTime::Current() != nullptr) {
            // No holder waits while it holds the lock, so under a simulated
            // clock, where no time passes while a thread runs, it is free
            // before any time-out could pass.
            mutex.lock();
            return true;
        }
#if defined(__SANITIZE_THREAD__)
        // try_lock_for waits in pthread_mutex_clocklock, which ThreadSanitizer does
        // not intercept: it would miss the lock and then report the unlock.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!mutex.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
#else
        return mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
#endif
    }

    void Unlock() { mutex.unlock(); }

private:
    std::timed_mutex mutex;
};

// Holds a Mutex for one scope, so that no early return can leave it locked.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mutex(mutex) { mutex.Lock(); }
    ~MutexLock() { mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex;
};
