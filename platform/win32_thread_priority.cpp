#include "platform/thread_priority.h"

#include <windows.h>

bool RaiseCurrentThreadPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
}

// Windows has no limit on a thread's run without pause; below time-critical,
// the updater's own line threads still come first.
bool RaiseCurrentThreadPriorityForDevice() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != FALSE;
}
