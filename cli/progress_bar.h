#pragma once

#include <cstdint>
#include <string>

// The progress of one file: blocks sent out of the range that the controller
// announced, as a bar with percent and the time left.
class ProgressBar {
public:
    void SetRange(int blocks, uint32_t nowMs);
    void Step() { ++steps; }
    // The file's last block was acknowledged: nothing is left.
    void Finish() { finished = true; }
    // "[#######-------------]  35%  0:12 left", the time left estimated from
    // the pace so far ("--:--" before the first block).
    std::string Text(uint32_t nowMs) const;
    int Steps() const { return steps; }
    int Range() const { return range; }

private:
    int range = 0;
    int steps = 0;
    bool finished = false;
    uint32_t startMs = 0;
};
