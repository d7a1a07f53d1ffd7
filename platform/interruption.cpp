#include "platform/interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

#include "platform/child_program.h"
#include "platform/system_com_port.h"

namespace {

// The handler only notes the signal and wakes the watch's thread through a
// pipe; a signal number of 0 on the pipe tells the thread to end, and one with
// kSecondMark is the second interruption.
int wakePipe[2] = {-1, -1};
std::atomic<int> signalsReceived{0};
std::atomic<int> firstSignal{0};
// The program says its last words on a second interruption (onSecond given).
std::atomic<bool> secondHandled{false};
constexpr unsigned char kSecondMark = 0x80;
// Every signal that asks the program to stop, and how each was handled before.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kWatchedSignals)] {};
std::thread watcher;

static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "used inside a signal handler");

Interruption FromSignal(int signalNumber);

void OnSignal(int signalNumber) {
    const int before = signalsReceived.fetch_add(1);
    if (before == 0) {
        firstSignal.store(signalNumber);
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], &byte, 1);
        return;
    }
    ReleaseOpenSerialPortsAtOnce();
    if (before == 1 && secondHandled.load()) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber) | kSecondMark;
        [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], &byte, 1);
        return;
    }
    // The device runs of a run of several end at once too, before this one.
    EndChildProgramsAtOnce(FromSignal(signalNumber));
    _exit(128 + signalNumber);
}

Interruption FromSignal(int signalNumber) {
    switch (signalNumber) {
        case SIGINT:
            return Interruption::kInterrupt;
        case SIGTERM:
            return Interruption::kTerminate;
        case SIGHUP:
            return Interruption::kHangUp;
        case SIGQUIT:
            return Interruption::kQuit;
        default:
            return Interruption::kNone;
    }
}

void Watch(const std::function<void(Interruption)>& onFirst,
           const std::function<SecondInterruption(Interruption)>& onSecond) {
    for (;;) {
        pollfd ready{wakePipe[0], POLLIN, 0};
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        unsigned char byte = 0;
        const ssize_t n = read(wakePipe[0], &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0 || byte == 0) {
            return;
        }
        if ((byte & kSecondMark) == 0) {
            onFirst(FromSignal(byte));
            continue;
        }
        const int signalNumber = byte & ~kSecondMark;
        if (onSecond(FromSignal(signalNumber)) == SecondInterruption::kEndNow) {
            // A port opened while the last words were said is given back too.
            ReleaseOpenSerialPortsAtOnce();
            _exit(128 + signalNumber);
        }
    }
}

}  // namespace

InterruptionWatch::InterruptionWatch(std::function<void(Interruption)> onFirst,
                                     std::function<SecondInterruption(Interruption)> onSecond) {
    signalsReceived.store(0);
    firstSignal.store(0);
    secondHandled.store(static_cast<bool>(onSecond));
    if (pipe2(wakePipe, O_CLOEXEC) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    watcher = std::thread(Watch, std::move(onFirst), std::move(onSecond));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t at = 0; at < std::size(kWatchedSignals); ++at) {
        sigaction(kWatchedSignals[at], &action, &previousActions[at]);
    }
}

InterruptionWatch::~InterruptionWatch() {
    if (wakePipe[1] < 0) {
        return;
    }
    for (std::size_t at = 0; at < std::size(kWatchedSignals); ++at) {
        sigaction(kWatchedSignals[at], &previousActions[at], nullptr);
    }
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], &stop, 1);
    watcher.join();
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

Interruption InterruptionWatch::Received() const {
    return FromSignal(firstSignal.load());
}

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void IgnoreFileSizeLimitSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}
