#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "io/device_com_port.h"
#include "platform/com_port_map.h"
#include "platform/line_waiter.h"
#include "platform/serial_open_result.h"
#include "platform/serial_port_probe.h"
#include "tests/support/wait.h"

namespace {

using std::chrono::steady_clock;

// Fills a stretch of the stack below the caller with a pattern, gives other
// threads time to run, and says whether anything wrote into it meanwhile.
[[gnu::noinline]] bool StackWasWrittenInto() {
    constexpr uint8_t kPattern = 0xA5;
    volatile uint8_t area[4096];
    for (volatile uint8_t& byte : area) {
        byte = kPattern;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    for (const volatile uint8_t& byte : area) {
        if (byte != kPattern) {
            return true;
        }
    }
    return false;
}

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

// Whether the port takes a wait for its events now, which it refuses while
// another wait is outstanding on it; the wait is ended again before this
// returns.
bool PortTakesAWait(const LineHandle& line) {
    HANDLE port = line.PortHandle();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetCommMask(port, EV_RXCHAR);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD mask = 0;
    bool taken = WaitCommEvent(port, &mask, &overlapped) != FALSE;
    if (!taken && GetLastError() == ERROR_IO_PENDING) {
        taken = true;
        SetCommMask(port, 0);
        WaitForSingleObject(event, INFINITE);
    }
    CloseHandle(event);
    return taken;
}

// Waits on a port that receives now and then, ended by its bytes, by wake-ups
// and by their time limit, in quick turns: once a Wait has returned, nothing
// of it writes into the stack any more. Wine ends a port's wait from a polling
// thread of its own, and a Wait that returned before that thread had ended
// left it writing the port's events into memory that the next calls used. The
// two ports are the ends of one null-modem pair that scripts/windows_test.sh
// makes (TARVIK_TEST_PORT_PAIR="receiving,sending").
TEST(WindowsLineWaiterOnAPortPair, NothingOfAWaitWritesIntoTheStackAfterItReturned) {
    const char* pair = std::getenv("TARVIK_TEST_PORT_PAIR");
    if (pair == nullptr) {
        GTEST_SKIP() << "run by scripts/windows_test.sh with a null-modem pair of ports";
    }
    const std::string ports(pair);
    const auto comma = ports.find(',');
    ASSERT_NE(comma, std::string::npos);
    DeviceComPort receiving;
    DeviceComPort sending;
    ASSERT_TRUE(receiving.Open(static_cast<uint8_t>(std::stoi(ports.substr(0, comma)))));
    ASSERT_TRUE(sending.Open(static_cast<uint8_t>(std::stoi(ports.substr(comma + 1)))));

    LineWaiter waiter;
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        std::minstd_rand random(7);
        const uint8_t byte = 0x5A;
        while (!done) {
            if (sending.Write(&byte, 1) == 1) {
                ++sent;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
    });
    std::thread waker([&] {
        std::minstd_rand random(11);
        while (!done) {
            waiter.Wake();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        }
    });

    std::minstd_rand random(3);
    int waits = 0;
    int damaged = 0;
    int leftWaiting = 0;
    int received = 0;
    // Takes in what the port holds now.
    const auto drain = [&] {
        uint8_t buffer[256];
        for (int32_t n; (n = receiving.Read(buffer, sizeof buffer)) > 0;) {
            received += n;
        }
    };
    const auto end = steady_clock::now() + std::chrono::seconds(4);
    while (steady_clock::now() < end) {
        // Two waits in a row, as a transport's thread makes them: an earlier
        // wait's end that comes late lands in the next one.
        waiter.Wait(receiving.Line(), false, static_cast<int32_t>(random() % 4));
        waiter.Wait(receiving.Line(), false, static_cast<int32_t>(random() % 4));
        waits += 2;
        if (!PortTakesAWait(receiving.Line())) {
            ++leftWaiting;
        }
        if (StackWasWrittenInto()) {
            ++damaged;
        }
        drain();
    }
    done = true;
    sender.join();
    waker.join();
    EXPECT_EQ(leftWaiting, 0) << "of " << waits << " waits";
    EXPECT_EQ(damaged, 0) << "of " << waits << " waits";
    EXPECT_GT(received, 0);
    // Every byte sent arrives: the waits took none of them.
    EXPECT_TRUE(WaitUntil([&] {
        drain();
        return received == sent;
    }));
}

}  // namespace
