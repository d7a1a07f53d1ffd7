#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kBarWidth = 30;
}

void ProgressBar::SetRange(int blocks, uint32_t nowMs) {
    range_ = blocks;
    steps_ = 0;
    startMs_ = nowMs;
}

std::string ProgressBar::Text(uint32_t nowMs) const {
    const int done = std::min(steps_, range_);
    const int percent = range_ > 0 ? done * 100 / range_ : 0;
    const int filled = range_ > 0 ? done * kBarWidth / range_ : 0;
    std::string text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    char numbers[64];
    if (done > 1) {
        // The first block starts the clock: its step is posted before it is sent.
        const uint64_t elapsedMs = nowMs - startMs_;
        const uint64_t leftMs = elapsedMs * (range_ - done) / (done - 1);
        const unsigned seconds = static_cast<unsigned>((leftMs + 999) / 1000);
        std::snprintf(numbers, sizeof(numbers), "%3d%%  %u:%02u left", percent, seconds / 60,
                      seconds % 60);
    } else {
        std::snprintf(numbers, sizeof(numbers), "%3d%%  --:-- left", percent);
    }
    return text + numbers;
}
