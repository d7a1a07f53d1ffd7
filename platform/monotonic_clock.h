#pragma once

#include <cstdint>

// The system's millisecond tick count: its monotonic clock (CLOCK_MONOTONIC on
// Linux, the performance counter on Windows) in milliseconds, reduced to 32
// bits, so it wraps to 0 after 2^32 ms like the counter the timers were
// designed around.
uint32_t MonotonicMilliseconds();

// False while a manual override holds the clock: its time then passes only when
// its owner moves it, so a sleeper cannot tell from real time when it is due.
bool MillisecondClockRunsWithRealTime();

// Replaces the clock for as long as it lives, so that tests can place time near
// the wrap or step it without sleeping. Manual: the clock stands still until
// Set or Advance. Running: it keeps ticking with real time from the given
// value. One override at a time; it may be read from any thread.
class ScopedMillisecondClockOverride {
public:
    enum class Mode { Manual, Running };

    explicit ScopedMillisecondClockOverride(uint32_t nowMs, Mode mode = Mode::Manual);
    ~ScopedMillisecondClockOverride();

    ScopedMillisecondClockOverride(const ScopedMillisecondClockOverride&) = delete;
    ScopedMillisecondClockOverride& operator=(const ScopedMillisecondClockOverride&) = delete;

    void Set(uint32_t nowMs);
    void Advance(uint32_t deltaMs);
};
