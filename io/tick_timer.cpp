/*
 * A stopwatch on the monotonic millisecond clock; unsigned subtraction keeps it right across the
 * wrap: start 4294967290 and now 10 give 16 ms.
 */
#include "io/tick_timer.h"

#include <algorithm>

#include "platform/monotonic_clock.h"

TickTimer::TickTimer() : start(MonotonicMilliseconds()) {}

uint32_t TickTimer::ElapsedMs() const {
    return MonotonicMilliseconds() - start;
}

uint32_t TickTimer::SleepLimitMs(uint32_t timeoutMs) const {
    const uint32_t elapsed = ElapsedMs();
    if (elapsed >= timeoutMs) {
        return 0;
    }
    const uint32_t left = timeoutMs - elapsed;
    return MillisecondClockRunsWithRealTime() ? left : std::min<uint32_t>(left, 1);
}
