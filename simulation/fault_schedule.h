#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devsim/device_options.h"

// One update under faults, drawn from a seed: the device (its rate, where it
// starts, how it numbers its replies, and every fault it shows), the two
// files' lengths and contents, and when, if at all, the line is pulled. The
// same seed always gives the same schedule.
struct FaultSchedule {
    uint64_t seed = 0;
    DeviceOptions device;
    std::vector<uint8_t> image;
    std::vector<uint8_t> dsp;  // empty: no DSP file
    int pullAtMs = -1;         // negative: the line stays
    // The faults in a few words, for a person reading a violation.
    std::string description;
};

FaultSchedule DrawFaultSchedule(uint64_t seed);
