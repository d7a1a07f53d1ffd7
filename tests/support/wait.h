#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Milliseconds of real time since `start`.
int64_t MsSince(std::chrono::steady_clock::time_point start);

// Milliseconds left until `deadline`, 0 once it has passed.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

// Polls `done` every millisecond until it holds or timeoutMs has passed;
// returns whether it holds.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
