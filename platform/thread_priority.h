#pragma once

// Raises the calling thread above normally scheduled ones when the process is
// permitted to: real-time (SCHED_FIFO) scheduling on Linux, the time-critical
// priority on Windows; otherwise the thread keeps its default priority.
// Returns whether the change took effect; callers need not care.
bool RaiseCurrentThreadPriority();

// The same for a thread that plays the device at the other end of a line (the
// simulated encoder): it answers in its own time, whatever else the machine is
// busy with, as a real device does. One step below the updater's own line
// threads. Where the system can enforce it, the process is also kept from
// holding a core without pause: a real-time thread that runs on for
// kLongestRunWithoutPauseMs without once waiting is stopped by the system, so
// a fault that made it spin ends the program rather than locking up the
// machine.
bool RaiseCurrentThreadPriorityForDevice();

constexpr unsigned kLongestRunWithoutPauseMs = 2000;
