#include "platform/line_waiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/simulated_line_wait.h"

namespace {

// Without a wake-up descriptor (the process has run out of them) nobody can end
// a wait from outside, so no wait lasts longer than this: the thread then looks
// at its work as often as a polling one would.
constexpr int32_t kUnwakeableWaitMs = 1;

}  // namespace

LineWaiter::LineWaiter() : wakeDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LineWaiter::~LineWaiter() {
    if (wakeDescriptor >= 0) {
        ::close(wakeDescriptor);
    }
}

void LineWaiter::Wake() {
    if (SimulatedTime* simulated = SimulatedTime::Current()) {
        SimulatedLineWake(*simulated, simulatedWake);
        return;
    }
    if (wakeDescriptor < 0) {
        return;
    }
    const uint64_t one = 1;
    // A counter too full to take one more (EAGAIN) is already signalled.
    while (::write(wakeDescriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

LineWaitResult LineWaiter::Wait(const LineHandle& line, bool sending, int32_t timeoutMs) {
    if (SimulatedTime* simulated = SimulatedTime::Current();
        simulated != nullptr && line.Descriptor() < 0) {
        return SimulatedLineWait(*simulated, simulatedWake, line, sending, timeoutMs);
    }
    pollfd watched[2] = {};
    nfds_t count = 0;
    if (wakeDescriptor >= 0) {
        watched[count++] = pollfd{wakeDescriptor, POLLIN, 0};
    } else if (timeoutMs < 0 || timeoutMs > kUnwakeableWaitMs) {
        timeoutMs = kUnwakeableWaitMs;
    }
    const nfds_t lineIndex = count;
    if (!line.Empty()) {
        const short events = static_cast<short>(POLLIN | (sending ? POLLOUT : 0));
        watched[count++] = pollfd{line.Descriptor(), events, 0};
    }

    LineWaitResult result;
    if (::poll(watched, count, timeoutMs) < 0) {
        if (errno != EINTR) {
            // A poll that fails will fail again at once: pause, and call the line
            // ready, so that the caller looks at it and paces itself as it does for
            // a line that moves nothing.
            SleepMilliseconds(kUnwakeableWaitMs);
            result.lineReady = !line.Empty();
        }
        return result;
    }
    if (wakeDescriptor >= 0 && watched[0].revents != 0) {
        uint64_t wakes = 0;
        while (::read(wakeDescriptor, &wakes, sizeof wakes) < 0 && errno == EINTR) {
        }
        result.woken = true;
    }
    result.lineReady = !line.Empty() && watched[lineIndex].revents != 0;
    return result;
}
