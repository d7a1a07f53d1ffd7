#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "io/device_com_port.h"
#include "platform/com_port_map.h"
#include "platform/line_waiter.h"
#include "platform/serial_open_result.h"
#include "platform/serial_port_probe.h"
#include "tests/support/wait.h"

namespace {

using std::chrono::steady_clock;

TEST(WindowsLineWaiter, WakeGivenBeforeTheWaitEndsItAtOnceAndOnlyOnce) {
    LineWaiter waiter;
    waiter.Wake();
    waiter.Wake();
    const auto start = steady_clock::now();
    EXPECT_TRUE(waiter.Wait(LineHandle(), false, 5000).woken);
    EXPECT_LT(MsSince(start), 1000);
    // Both wakes were served by that one wait.
    const LineWaitResult next = waiter.Wait(LineHandle(), false, 30);
    EXPECT_FALSE(next.woken);
    EXPECT_FALSE(next.lineReady);
}

TEST(WindowsLineWaiter, SleepsUntilTheTimeLimitWithoutAWake) {
    LineWaiter waiter;
    const auto start = steady_clock::now();
    const LineWaitResult result = waiter.Wait(LineHandle(), false, 100);
    EXPECT_FALSE(result.woken);
    EXPECT_GE(MsSince(start), 90);
}

TEST(WindowsLineWaiter, AWakeFromAnotherThreadEndsAWaitWithoutLimit) {
    LineWaiter waiter;
    std::thread waker([&waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waiter.Wake();
    });
    const auto start = steady_clock::now();
    EXPECT_TRUE(waiter.Wait(LineHandle(), false, LineWaiter::kNoTimeLimit).woken);
    EXPECT_LT(MsSince(start), 5000);
    waker.join();
}

TEST(WindowsComNames, EveryComNumberIsItsOwnDevice) {
    EXPECT_EQ(BuiltInComPortDevice(1), "\\\\.\\COM1");
    EXPECT_EQ(BuiltInComPortDevice(5), "\\\\.\\COM5");
    EXPECT_EQ(BuiltInComPortDevice(255), "\\\\.\\COM255");
    EXPECT_EQ(BuiltInComPortDevice(0), "");
    EXPECT_EQ(BuiltInComPortDevice(256), "");
    EXPECT_EQ(ComPortMapFolder(), "");

    OverrideComPortDevice(7, "\\\\.\\COM12");
    EXPECT_EQ(ComPortDevicePath(7), "\\\\.\\COM12");
    OverrideComPortDevice(7, "");
    EXPECT_EQ(ComPortDevicePath(7), "\\\\.\\COM7");
}

// A COM number the system does not have: opening says so, with the system's
// error, and leaves nothing open.
TEST(WindowsComPort, AMissingPortIsNoSuchDevice) {
    constexpr uint8_t kMissingPort = 250;
    ASSERT_FALSE(ProbeSerialPort(kMissingPort, nullptr));
    DeviceComPort port;
    EXPECT_FALSE(port.Open(kMissingPort));
    EXPECT_EQ(port.LastOpenResult().status, SerialOpenStatus::kNoSuchDevice);
    EXPECT_NE(port.LastOpenResult().systemError, 0);
    EXPECT_EQ(port.LastOpenResult().devicePath, "\\\\.\\COM250");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.Line().Empty());
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), 0);
}

}  // namespace
