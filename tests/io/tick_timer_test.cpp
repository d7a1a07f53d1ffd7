/*
 * Tests TickTimer over a 32-bit millisecond counter. ScopedMillisecondClockOverride can pin that
 * counter so that only Set and Advance move it, or start it at a chosen value and let it run with
 * real time; without an override the timer reads the system clock. Several tests start just below
 * the wrap, so elapsed time must come from unsigned subtraction across zero.
 */
#include "io/tick_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/monotonic_clock.h"

namespace {

TEST(TickTimer, StaysRightAcrossTheWrapOfTheCounter) {
    // Started 100 ms before the counter wraps to 0, read 200 ms after it.
    ScopedMillisecondClockOverride clock(0u - 100u);
    TickTimer timer;
    clock.Set(200);
    EXPECT_EQ(timer.ElapsedMs(), 300u);
    clock.Advance(1000);
    EXPECT_EQ(timer.ElapsedMs(), 1300u);
}

TEST(TickTimer, RunningOverrideTicksWithRealTimeThroughTheWrap) {
    ScopedMillisecondClockOverride clock(0xFFFFFFFFu - 5u,
                                         ScopedMillisecondClockOverride::Mode::Running);
    TickTimer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint32_t elapsed = timer.ElapsedMs();
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 60000u);
    // Starting about 6 ms before the wrap, a reading under 60000 shows the counter passed zero
    // during the sleep.
    EXPECT_LT(MonotonicMilliseconds(), 60000u) << "the counter has wrapped";
}

TEST(TickTimer, SleepLimitIsWhatIsLeftOfTheTimeout) {
    // Real time moves the clock, with or without a running override.
    const auto check = [] {
        TickTimer timer;
        const uint32_t limit = timer.SleepLimitMs(100000);
        EXPECT_LE(limit, 100000u);
        EXPECT_GT(limit, 100000u - 10000u);
        EXPECT_EQ(timer.SleepLimitMs(0), 0u);
    };
    check();
    ScopedMillisecondClockOverride running(0u - 20u, ScopedMillisecondClockOverride::Mode::Running);
    check();
}

TEST(TickTimer, SleepLimitStaysShortWhileTheClockStandsStill) {
    // Only the test moves this clock: a sleeper must keep looking at it.
    ScopedMillisecondClockOverride clock(0u - 50u);
    TickTimer timer;
    // On a pinned clock the limit stays at 1 ms while time remains, so a sleeper keeps rechecking.
    // It reaches 0 only once the full 100000 ms have been advanced.
    EXPECT_EQ(timer.SleepLimitMs(100000), 1u);
    clock.Advance(99999);
    EXPECT_EQ(timer.SleepLimitMs(100000), 1u);
    clock.Advance(1);
    EXPECT_EQ(timer.SleepLimitMs(100000), 0u);
    EXPECT_EQ(timer.SleepLimitMs(0), 0u);
}

TEST(TickTimer, FollowsTheSystemClockWithoutOverride) {
    TickTimer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint32_t elapsed = timer.ElapsedMs();
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 60000u);
}

}  // namespace
