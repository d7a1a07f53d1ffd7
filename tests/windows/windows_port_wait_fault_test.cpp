// The line waiter when a port's wait will not end: no real port can be made to
// refuse the end of its wait, so the port calls are replaced for these cases
// and stand for two ports, one whose wait never ends and one that answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/line_handle.h"
#include "platform/line_waiter.h"
#include "platform/win32_port_event_calls.h"

namespace {

HANDLE const kStuckPort = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7100));
HANDLE const kAnsweringPort = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7200));

// Every port call the waiter made, by port, and the wait on the stuck port.
struct PortCallLog {
    std::mutex lock;
    std::vector<HANDLE> ports;
    LPOVERLAPPED stuckWait = nullptr;

    void Add(HANDLE port) {
        std::lock_guard<std::mutex> guard(lock);
        ports.push_back(port);
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return ports.size();
    }
    bool TouchedSince(size_t from, HANDLE port) {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t at = from; at < ports.size(); ++at) {
            if (ports[at] == port) {
                return true;
            }
        }
        return false;
    }
};

PortCallLog* g_log = nullptr;

BOOL WINAPI FakeClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT status) {
    g_log->Add(port);
    *errors = 0;
    *status = COMSTAT{};
    return TRUE;
}

BOOL WINAPI FakeSetCommMask(HANDLE port, DWORD) {
    g_log->Add(port);
    return TRUE;
}

// The stuck port's wait stays pending whatever is done to it; the other's
// ends at once.
BOOL WINAPI FakeWaitCommEvent(HANDLE port, LPDWORD mask, LPOVERLAPPED overlapped) {
    g_log->Add(port);
    if (port == kStuckPort) {
        std::lock_guard<std::mutex> guard(g_log->lock);
        g_log->stuckWait = overlapped;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    *mask = EV_RXCHAR;
    return TRUE;
}

BOOL WINAPI FakeCancelIoEx(HANDLE port, LPOVERLAPPED) {
    g_log->Add(port);
    return TRUE;
}

class PortWaitThatWillNotEnd : public testing::Test {
protected:
    PortWaitThatWillNotEnd() : calls(FakeCalls()) {}

    static Win32PortEventCalls FakeCalls() {
        Win32PortEventCalls fake;
        fake.clearCommError = FakeClearCommError;
        fake.setCommMask = FakeSetCommMask;
        fake.waitCommEvent = FakeWaitCommEvent;
        fake.cancelIoEx = FakeCancelIoEx;
        return fake;
    }

    void SetUp() override { g_log = &log; }
    void TearDown() override { g_log = nullptr; }

    PortCallLog log;
    ScopedPortEventCalls calls;
};

// A wait on the stuck port is told to end and does not: the port is said to
// need the caller, and from then on the waiter never touches that port
// again, neither in the next waits (on another port, on no line) nor as it
// goes: its owner may have closed it, and the handle may name something else.
TEST_F(PortWaitThatWillNotEnd, ThePortIsNeverTouchedAgain) {
    size_t afterFailure = 0;
    {
        LineWaiter waiter;
        const LineWaitResult stuck = waiter.Wait(LineHandle::SerialPort(kStuckPort), false, 10);
        EXPECT_TRUE(stuck.lineReady);
        ASSERT_TRUE(log.TouchedSince(0, kStuckPort));
        afterFailure = log.Count();

        const LineWaitResult answering =
            waiter.Wait(LineHandle::SerialPort(kAnsweringPort), false, 10);
        EXPECT_TRUE(answering.lineReady);
        EXPECT_TRUE(log.TouchedSince(afterFailure, kAnsweringPort));
        EXPECT_FALSE(waiter.Wait(LineHandle(), false, 10).lineReady);
        EXPECT_FALSE(log.TouchedSince(afterFailure, kStuckPort));
    }
    EXPECT_FALSE(log.TouchedSince(afterFailure, kStuckPort));
}

// The abandoned wait ends late, as a driver may end it when its port closes:
// the waiter frees it then, and waits on as before.
TEST_F(PortWaitThatWillNotEnd, AWaitThatEndsLateIsLetGo) {
    LineWaiter waiter;
    EXPECT_TRUE(waiter.Wait(LineHandle::SerialPort(kStuckPort), false, 10).lineReady);
    const size_t afterFailure = log.Count();
    {
        std::lock_guard<std::mutex> guard(log.lock);
        ASSERT_NE(log.stuckWait, nullptr);
        SetEvent(log.stuckWait->hEvent);
    }
    EXPECT_TRUE(waiter.Wait(LineHandle::SerialPort(kAnsweringPort), false, 10).lineReady);
    EXPECT_FALSE(waiter.Wait(LineHandle(), false, 10).lineReady);
    EXPECT_FALSE(log.TouchedSince(afterFailure, kStuckPort));
}

}  // namespace
