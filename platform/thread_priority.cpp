#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace {
// Above every normally scheduled thread, yet below the kernel's own interrupt
// threads (priority 50), so an IO thread kept busy by its line can never starve
// the drivers it depends on.
constexpr int kRealTimePriority = 10;
}  // namespace

bool RaiseCurrentThreadPriority() {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (lowest < 0 || highest < 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = std::clamp(kRealTimePriority, lowest, highest);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}
