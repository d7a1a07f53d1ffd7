#pragma once

#include <cstdint>

// Millisecond stopwatch on the 32-bit tick count; stays right across the
// counter's wrap. Used by one thread only.
class TickTimer {
public:
    TickTimer();

    uint32_t ElapsedMs() const;

private:
    uint32_t start;
};
