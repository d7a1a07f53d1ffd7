#pragma once

#include <cstdint>

// Millisecond stopwatch on the 32-bit tick count; stays right across the
// counter's wrap. Used by one thread only.
class TickTimer {
public:
    TickTimer();

    uint32_t ElapsedMs() const;

    // How long, in real time, a sleeper may wait before this timer reaches
    // timeoutMs: 0 once it has. While a test holds the clock still it moves only
    // when the test moves it, so the answer is then at most 1 ms and the sleeper
    // keeps looking at the clock.
    uint32_t SleepLimitMs(uint32_t timeoutMs) const;

private:
    uint32_t start;
};
