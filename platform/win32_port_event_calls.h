#pragma once

#include <windows.h>

// The system's calls on a COM port that a LineWaiter makes to wait for the
// port's events. A test puts others in their place for its own scope, to
// have a port whose wait never ends, which no real port can be made to give.
struct Win32PortEventCalls {
    BOOL(WINAPI* clearCommError)(HANDLE, LPDWORD, LPCOMSTAT) = ClearCommError;
    BOOL(WINAPI* setCommMask)(HANDLE, DWORD) = SetCommMask;
    BOOL(WINAPI* waitCommEvent)(HANDLE, LPDWORD, LPOVERLAPPED) = WaitCommEvent;
    BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED) = CancelIoEx;
};

// The calls the waiters make now.
const Win32PortEventCalls& PortEventCalls();

// While it lives, the waiters make `calls`. Made and ended while no waiter
// waits on a port.
class ScopedPortEventCalls {
public:
    explicit ScopedPortEventCalls(const Win32PortEventCalls& calls);
    ~ScopedPortEventCalls();
    ScopedPortEventCalls(const ScopedPortEventCalls&) = delete;
    ScopedPortEventCalls& operator=(const ScopedPortEventCalls&) = delete;

private:
    Win32PortEventCalls previous;
};
