/*
 * Small helpers on the steady clock for tests that poll against a time limit.
 */
#include "tests/support/wait.h"

#include <thread>

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Clamped, so a passed deadline reads 0 rather than a negative count.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (MsSince(start) > timeoutMs) {
            // Checked once more, so a condition that became true during the last sleep still
            // counts; with the default, MsSince must reach 5001 before this point.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
