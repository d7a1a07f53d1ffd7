#pragma once

#include <cstdint>
#include <string>

// The progress of one file: blocks sent out of the range that the controller
// announced, as a bar with percent and the time left.
class ProgressBar {
public:
    void SetRange(int blocks, uint32_t nowMs);
    void Step() { ++steps; }
    // The file was written whole: its range has one spare step when the length
    // is a multiple of the block size.
    void Complete() { steps = range; }
    // "[#######-------------]  35%  0:12 left", the time left estimated from
    // the pace so far ("--:--" before the first block).
    std::string Text(uint32_t nowMs) const;
    int Steps() const { return steps; }
    int Range() const { return range; }

private:
    int range = 0;
    int steps = 0;
    uint32_t startMs = 0;
};
