/*
 * Counts the blocks of one file and estimates the time left from the pace of the steps so far, and
 * formats both for the text beside the progress bar.
 */
#include "app/flow/transfer_progress.h"

#include <algorithm>

#include "resources/ui_strings.h"
#include "update/display_text.h"

void TransferProgress::Begin(int blocks, uint32_t nowMs) {
    m_blocks = blocks;
    m_sent = 0;
    m_firstStepMs = nowMs;
    m_lastStepMs = nowMs;
}

void TransferProgress::Step(uint32_t nowMs) {
    ++m_sent;
    if (m_sent == 1) {
        // The pace is measured from the first step, not from Begin, so the wait before the first
        // block does not count.
        m_firstStepMs = nowMs;
    }
    m_lastStepMs = nowMs;
}

int64_t TransferProgress::LeftMs() const {
    // Each step comes before its block is sent: at step k, k - 1 blocks took
    // the time since the first step.
    const int done = m_sent - 1;
    if (done < 1) {
        return -1;
    }
    // Unsigned subtraction stays right across one wrap of the millisecond clock.
    const uint32_t elapsedMs = m_lastStepMs - m_firstStepMs;
    return static_cast<int64_t>(elapsedMs) * (m_blocks - done) / done;
}

std::string TransferProgress::Text(std::string_view language) const {
    if (m_blocks <= 0) {
        return {};
    }
    // Before any step the text already says block 1.
    const int shown = std::max(m_sent, 1);
    const int64_t leftMs = LeftMs();
    if (leftMs < 0) {
        return FormatNumber(FormatNumber(LoadResString(IDS_TRANSFER_BLOCKS, language), shown),
                            m_blocks);
    }
    // Rounded up to whole seconds: 7500 ms shows 0:08, 61000 ms shows 1:01.
    const int64_t seconds = (leftMs + 999) / 1000;
    std::string clock = std::to_string(seconds / 60) + ":";
    clock += (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
    return FormatText(
        FormatNumber(FormatNumber(LoadResString(IDS_TRANSFER_BLOCKS_LEFT, language), shown),
                     m_blocks),
        {clock});
}
