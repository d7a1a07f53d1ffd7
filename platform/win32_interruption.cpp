#include "platform/interruption.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/child_program.h"
#include "platform/system_com_port.h"

namespace {

// The system runs the console control handler on a thread of its own; the
// handler only notes the event and wakes the watch's thread. The events are
// made once and kept for the life of the process, so a handler still running
// as a watch ends never meets a closed one.
HANDLE noticed = nullptr;
// Set when the watch ends: a handler that must not return before the program
// has stopped in order (the system ends the process as it returns) waits on it.
HANDLE finished = nullptr;
std::atomic<int> interruptionsReceived{0};
std::atomic<int> firstInterruption{static_cast<int>(Interruption::kNone)};
std::atomic<bool> stopping{false};
std::thread watcher;
// The program's last words on a second interruption; set before the handler is
// installed and cleared after it is removed.
std::function<SecondInterruption(Interruption)> lastWords;

// Windows ends the process some seconds after a close, log-off or shut-down
// event in any case; waiting longer gains nothing.
constexpr DWORD kTerminationGraceMs = 4500;

Interruption FromControlEvent(DWORD type) {
    return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? Interruption::kInterrupt
                                                            : Interruption::kTerminate;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    const Interruption what = FromControlEvent(type);
    const int before = interruptionsReceived.fetch_add(1);
    if (before == 0) {
        firstInterruption.store(static_cast<int>(what));
        SetEvent(noticed);
        if (what == Interruption::kTerminate) {
            WaitForSingleObject(finished, kTerminationGraceMs);
        }
        return TRUE;
    }
    ReleaseOpenSerialPortsAtOnce();
    // The system calls this handler on a thread of its own: the last words are
    // said here, while the program's other threads go on.
    if (before == 1 && lastWords && lastWords(what) == SecondInterruption::kEndingInOrder) {
        return TRUE;
    }
    // The device runs of a run of several end at once too, before this one.
    EndChildProgramsAtOnce(what);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(InterruptionExitStatus(what)));
    return TRUE;
}

void Watch(const std::function<void(Interruption)>& onFirst) {
    WaitForSingleObject(noticed, INFINITE);
    if (!stopping.load()) {
        onFirst(static_cast<Interruption>(firstInterruption.load()));
    }
}

}  // namespace

InterruptionWatch::InterruptionWatch(std::function<void(Interruption)> onFirst,
                                     std::function<SecondInterruption(Interruption)> onSecond) {
    interruptionsReceived.store(0);
    firstInterruption.store(static_cast<int>(Interruption::kNone));
    stopping.store(false);
    if (noticed == nullptr) {
        noticed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (noticed == nullptr || finished == nullptr) {
        return;
    }
    ResetEvent(noticed);
    ResetEvent(finished);
    lastWords = std::move(onSecond);
    watcher = std::thread(Watch, std::move(onFirst));
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    if (!watcher.joinable()) {
        return;
    }
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    lastWords = nullptr;
    stopping.store(true);
    SetEvent(noticed);
    watcher.join();
    SetEvent(finished);
}

Interruption InterruptionWatch::Received() const {
    return static_cast<Interruption>(firstInterruption.load());
}

void IgnoreBrokenPipes() {}

void IgnoreFileSizeLimitSignal() {}
