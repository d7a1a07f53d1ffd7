#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace {
// Above every normally scheduled thread, yet below the kernel's own interrupt
// threads (priority 50), so an IO thread kept busy by its line can never starve
// the drivers it depends on.
constexpr int kRealTimePriority = 10;
// A simulated device yields to the updater's line threads.
constexpr int kDevicePriority = kRealTimePriority - 5;

bool RaiseTo(int priority) {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (lowest < 0 || highest < 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = std::clamp(priority, lowest, highest);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// The soft limit sends SIGXCPU, whose default ends the process; the hard one,
// a little later, SIGKILL, for a process that caught the first. A limit
// already lower stays.
void LimitRunWithoutPause() {
    constexpr rlim_t kSoftUs = static_cast<rlim_t>(kLongestRunWithoutPauseMs) * 1000;
    constexpr rlim_t kHardUs = kSoftUs + 1000 * 1000;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return;
    }
    limit.rlim_cur = std::min(limit.rlim_cur, kSoftUs);
    limit.rlim_max = std::min(limit.rlim_max, kHardUs);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    setrlimit(RLIMIT_RTTIME, &limit);
}
}  // namespace

bool RaiseCurrentThreadPriority() {
    return RaiseTo(kRealTimePriority);
}

bool RaiseCurrentThreadPriorityForDevice() {
    LimitRunWithoutPause();
    return RaiseTo(kDevicePriority);
}
