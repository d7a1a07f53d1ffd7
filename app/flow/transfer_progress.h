#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The block count and time left of the file being flashed, shown beside the
// progress bar: "Block 12 of 40, 0:25 left". The time left is estimated from
// the pace since the first block; before the second block it is not known.
class TransferProgress {
public:
    // A new file of `blocks` blocks begins at `nowMs` (a millisecond clock
    // that may wrap). Each block gets one step, the last one included.
    void Begin(int blocks, uint32_t nowMs);
    // The next block is about to be sent.
    void Step(uint32_t nowMs);

    int Blocks() const { return m_blocks; }
    int Sent() const { return m_sent; }
    // Milliseconds left, or -1 while not known.
    int64_t LeftMs() const;
    std::string Text(std::string_view language) const;

private:
    int m_blocks = 0;
    int m_sent = 0;
    uint32_t m_firstStepMs = 0;
    uint32_t m_lastStepMs = 0;
};
