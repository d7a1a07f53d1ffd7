#include "io/tick_timer.h"

#include "platform/monotonic_clock.h"

TickTimer::TickTimer() : start(MonotonicMilliseconds()) {}

uint32_t TickTimer::ElapsedMs() const {
    return MonotonicMilliseconds() - start;
}
