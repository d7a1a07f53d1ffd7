#pragma once

#include <functional>

// The user's or the system's request that a program stop: SIGINT (Ctrl-C),
// SIGTERM, SIGHUP (the terminal went away) or SIGQUIT (Ctrl-\) on Linux; on
// Windows Ctrl-C or Ctrl-Break (an interrupt), or the console closing, the user
// logging off or the system shutting down (a termination, which Windows lets
// last a few seconds only).
enum class Interruption { kNone, kInterrupt, kTerminate, kHangUp, kQuit };

// What a program does after its second interruption.
enum class SecondInterruption {
    kEndNow,         // the process ends at once, with the interruption's exit status
    kEndingInOrder,  // the program has passed it on and ends by itself straight away
};

// Watches for interruptions while it lives; one watch per program. The first
// interruption is only noted: `onFirst` runs on a thread of the watch's own
// (never inside a signal handler), so that the program can stop its work at a
// safe point and end in order. A second interruption gives every serial port
// still open its settings back and clears its exclusive mark at once. Then
// `onSecond`, when given, runs on the watch's thread, so that the program can
// still say and record where it left its work (briefly: the user asked twice);
// without it, or when it returns kEndNow, the process ends at once with that
// signal's exit status. A third interruption ends the process at once whatever
// runs.
class InterruptionWatch {
public:
    explicit InterruptionWatch(std::function<void(Interruption)> onFirst,
                               std::function<SecondInterruption(Interruption)> onSecond = {});
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

    // The first interruption that came, kNone while none did.
    Interruption Received() const;
};

// The exit status that shells expect after an interruption: 128 + the signal's
// number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT), on
// Windows too; 0 for kNone.
int InterruptionExitStatus(Interruption interruption);

// Writing to a pipe whose reader has gone (tarvik-cli ... | head -1) fails the
// write instead of ending the program: what it shows is not what it does, and
// its log and exit status still tell the outcome. Nothing to do on Windows.
void IgnoreBrokenPipes();

// A write past the file size limit (ulimit -f, prlimit --fsize) fails with its
// error instead of ending the program: the log is said to be unwritable and the
// update goes on, and a history record that does not fit is taken out whole.
// Nothing to do on Windows, which has no such limit.
void IgnoreFileSizeLimitSignal();
