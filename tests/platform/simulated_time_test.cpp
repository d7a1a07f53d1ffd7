#include "platform/simulated_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/line_waiter.h"
#include "platform/monotonic_clock.h"
#include "platform/simulated_line.h"
#include "platform/thread.h"
#include "platform/timed_condition.h"

namespace {

// The clock moves only when every thread of the run waits, and then straight
// to the earliest deadline: a sleep ends exactly on its deadline.
TEST(SimulatedTime, ASleepEndsExactlyOnItsDeadline) {
    SimulatedTime clock(1000);
    EXPECT_EQ(MonotonicMilliseconds(), 1000u);
    SleepMilliseconds(6000);
    EXPECT_EQ(clock.NowMicroseconds(), 7'000'000u);
    EXPECT_EQ(MonotonicMilliseconds(), 7000u);
}

// The millisecond count wraps on the simulated clock as on the system's.
TEST(SimulatedTime, TheMillisecondCountWraps) {
    SimulatedTime clock(0xFFFFFF00u);
    SleepMilliseconds(0x200);
    EXPECT_EQ(MonotonicMilliseconds(), 0x100u);
}

// While one thread of the run works, no time passes for a sleeper: the
// sleeper's deadline comes only once the worker waits too.
TEST(SimulatedTime, TimeStandsStillWhileAThreadOfTheRunWorks) {
    SimulatedTime clock;
    std::atomic<uint64_t> sleeperWoke{0};
    Thread sleeper;
    sleeper.Start([&] {
        SleepMilliseconds(10);
        sleeperWoke.store(clock.NowMicroseconds());
    });
    // However long this thread takes in real time, it does not wait on the
    // clock, so the sleeper's deadline cannot come meanwhile.
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
        ASSERT_EQ(sleeperWoke.load(), 0u);
    }
    EXPECT_EQ(clock.NowMicroseconds(), 0u);
    sleeper.Join();
    EXPECT_EQ(sleeperWoke.load(), 10'000u);
    EXPECT_EQ(clock.NowMicroseconds(), 10'000u);
}

// Threads waking each other through a timed condition: each wait ends at the
// time of the notification that satisfied it, or at its own time-out.
TEST(SimulatedTime, TimedConditionsEndAtTheirNotificationOrTheirTimeOut) {
    SimulatedTime clock;
    std::mutex lock;
    TimedCondition condition;
    int stage = 0;
    std::vector<uint64_t> seen;

    Thread other;
    other.Start([&] {
        SleepMilliseconds(300);
        {
            std::lock_guard<std::mutex> guard(lock);
            stage = 1;
        }
        condition.NotifyAll();
        std::unique_lock<std::mutex> held(lock);
        // Nobody sets stage 2: this wait times out after 500 ms.
        const bool reached = condition.WaitFor(held, 500, [&] { return stage == 2; });
        seen.push_back(reached ? 1 : 0);
        seen.push_back(clock.NowMicroseconds());
    });

    {
        std::unique_lock<std::mutex> held(lock);
        EXPECT_TRUE(condition.WaitFor(held, 1000, [&] { return stage == 1; }));
        EXPECT_EQ(clock.NowMicroseconds(), 300'000u);
    }
    other.Join();
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 800'000}));
}

// A wait without a deadline ends when another thread of the run notifies.
TEST(SimulatedTime, AWaitWithoutDeadlineEndsOnTheNotification) {
    SimulatedTime clock;
    std::mutex lock;
    TimedCondition condition;
    bool done = false;
    Thread notifier;
    notifier.Start([&] {
        SleepMilliseconds(2500);
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        condition.NotifyAll();
    });
    std::unique_lock<std::mutex> held(lock);
    condition.Wait(held, [&] { return done; });
    EXPECT_EQ(clock.NowMicroseconds(), 2'500'000u);
    held.unlock();
    notifier.Join();
}

// The IO thread's waiter: a Wake ends the wait at once, a time-out passes on
// the simulated clock.
TEST(SimulatedTime, ALineWaiterWakesOnWakeOrTimeOut) {
    SimulatedTime clock;
    LineWaiter waiter;
    LineWaitResult result = waiter.Wait(LineHandle(), false, 16);
    EXPECT_FALSE(result.woken);
    EXPECT_EQ(clock.NowMicroseconds(), 16'000u);

    Thread waker;
    waker.Start([&] {
        SleepMilliseconds(5);
        waiter.Wake();
    });
    result = waiter.Wait(LineHandle(), false, LineWaiter::kNoTimeLimit);
    EXPECT_TRUE(result.woken);
    EXPECT_EQ(clock.NowMicroseconds(), 21'000u);
    waker.Join();
}

}  // namespace
