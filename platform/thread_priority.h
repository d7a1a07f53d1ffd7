#pragma once

// Raises the calling thread above normally scheduled ones when the process is
// permitted to: real-time (SCHED_FIFO) scheduling on Linux, the time-critical
// priority on Windows; otherwise the thread keeps its default priority.
// Returns whether the change took effect; callers need not care.
bool RaiseCurrentThreadPriority();
