#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kBarWidth = 30;
}

void ProgressBar::SetRange(int blocks, uint32_t nowMs) {
    range = blocks;
    steps = 0;
    finished = false;
    startMs = nowMs;
}

std::string ProgressBar::Text(uint32_t nowMs) const {
    const int done = std::min(steps, range);
    const int percent = range > 0 ? done * 100 / range : 0;
    const int filled = range > 0 ? done * kBarWidth / range : 0;
    std::string text;
    text.reserve(kBarWidth + 32);
    text += '[';
    text.append(filled, '#');
    text.append(kBarWidth - filled, '-');
    text += "] ";
    char numbers[64];
    if (finished && done == range) {
        std::snprintf(numbers, sizeof(numbers), "%3d%%  0:00 left", percent);
    } else if (done > 1) {
        // Each step is posted before its block is sent, the first one right
        // after the range: at step k, k - 1 blocks took the time so far, and
        // the rest, the one being sent among them, are left.
        const uint64_t elapsedMs = nowMs - startMs;
        const uint64_t leftMs = elapsedMs * (range - done + 1) / (done - 1);
        const unsigned seconds = static_cast<unsigned>((leftMs + 999) / 1000);
        std::snprintf(numbers, sizeof(numbers), "%3d%%  %u:%02u left", percent, seconds / 60,
                      seconds % 60);
    } else {
        std::snprintf(numbers, sizeof(numbers), "%3d%%  --:-- left", percent);
    }
    text += numbers;
    return text;
}
