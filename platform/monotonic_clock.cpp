#include "platform/monotonic_clock.h"

#include <atomic>
#include <chrono>

#include "platform/simulated_time.h"

namespace {

enum OverrideState : int { kNone = 0, kManual = 1, kRunning = 2 };

std::atomic<int> overrideState{kNone};
// The clock's value in manual mode; the offset added to the system clock in
// running mode (unsigned arithmetic wraps as the counter does).
std::atomic<uint32_t> overrideValue{0};

// The steady clock is the system's monotonic clock: CLOCK_MONOTONIC on Linux,
// the performance counter on Windows.
uint32_t SystemMilliseconds() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

}  // namespace

uint32_t MonotonicMilliseconds() {
    if (const SimulatedTime* simulated = SimulatedTime::Current()) {
        return static_cast<uint32_t>(simulated->NowMicroseconds() / 1000);
    }
    switch (overrideState.load()) {
        case kManual:
            return overrideValue.load();
        case kRunning:
            return SystemMilliseconds() + overrideValue.load();
        default:
            return SystemMilliseconds();
    }
}

bool MillisecondClockRunsWithRealTime() {
    return overrideState.load() != kManual;
}

ScopedMillisecondClockOverride::ScopedMillisecondClockOverride(uint32_t nowMs, Mode mode) {
    overrideState.store(kNone);
    overrideValue.store(mode == Mode::Manual ? nowMs : nowMs - SystemMilliseconds());
    overrideState.store(mode == Mode::Manual ? kManual : kRunning);
}

ScopedMillisecondClockOverride::~ScopedMillisecondClockOverride() {
    overrideState.store(kNone);
}

void ScopedMillisecondClockOverride::Set(uint32_t nowMs) {
    if (overrideState.load() == kManual) {
        overrideValue.store(nowMs);
    } else {
        overrideValue.store(nowMs - SystemMilliseconds());
    }
}

void ScopedMillisecondClockOverride::Advance(uint32_t deltaMs) {
    overrideValue.fetch_add(deltaMs);
}
