#pragma once

#include <functional>

// The user's or the system's request that a program stop: SIGINT (Ctrl-C),
// SIGTERM, SIGHUP (the terminal went away) or SIGQUIT (Ctrl-\) on Linux; on
// Windows Ctrl-C or Ctrl-Break (an interrupt), or the console closing, the user
// logging off or the system shutting down (a termination, which Windows lets
// last a few seconds only).
enum class Interruption { kNone, kInterrupt, kTerminate, kHangUp, kQuit };

// Watches for interruptions while it lives; one watch per program. The first
// interruption is only noted: `onFirst` runs on a thread of the watch's own
// (never inside a signal handler), so that the program can stop its work at a
// safe point and end in order. A second interruption ends the process at once
// with that signal's exit status, after every serial port still open has got
// its settings back and lost its exclusive mark.
class InterruptionWatch {
public:
    explicit InterruptionWatch(std::function<void(Interruption)> onFirst);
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
