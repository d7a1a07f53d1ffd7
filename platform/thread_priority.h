#pragma once

// Moves the calling thread to real-time (SCHED_FIFO) scheduling when the process
// is permitted to; otherwise the thread keeps its default priority. Returns
// whether the change took effect; callers need not care.
bool RaiseCurrentThreadPriority();
