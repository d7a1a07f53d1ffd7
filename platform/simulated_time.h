#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// A clock that the run owns instead of the system: while one lives, every wait
// of the code (the platform's sleeps, timed conditions, line waits and thread
// joins) is measured on it, and it moves on only when every thread of the run
// waits; it then jumps to the earliest deadline among them. Seconds of waiting
// pass in no real time, and a run's order of events no longer depends on how
// fast the machine is.
//
// The threads of the run are its participants: the thread that makes the
// clock, and every thread started through the platform's Thread while it
// lives. They take turns: one runs at a time, until it waits; then the
// participant that was made first among those free to go runs next. So the
// same run does the same things in the same order every time, down to the
// order of lines in its logs. A participant that blocks outside these waits
// (on a lock held by a participant that waits) would stop the run for good,
// so the code never waits with a lock held. When every participant waits
// without a deadline, nothing can ever wake them: the clock reports it and
// ends the process rather than hang.
class SimulatedTime {
public:
    // The clock starts at startMs on the millisecond count.
    explicit SimulatedTime(uint32_t startMs = 0);
    ~SimulatedTime();
    SimulatedTime(const SimulatedTime&) = delete;
    SimulatedTime& operator=(const SimulatedTime&) = delete;

    // The clock of the run in progress, or null on the real clock.
    static SimulatedTime* Current();

    uint64_t NowMicroseconds() const;

    // A participant for a thread about to start: counted as running from now,
    // so that the clock cannot move before the new thread has run.
    int AddParticipant();
    // Called on the new thread first: the calling thread is that participant,
    // and runs once its turn comes.
    void BecomeParticipant(int id);
    // Called on the thread as it ends.
    void RemoveParticipant(int id);

    // Bumps on every Notify; a waiter reads it before it looks at its state,
    // and Block returns at once when it has changed since.
    uint64_t Generation() const;
    // Every waiter looks again at its state. Any thread may call it.
    void Notify();
    // Waits until Notify has been called after `generation` was read, or until
    // the clock reaches deadlineUs (none: no deadline).
    void Block(uint64_t generation, std::optional<uint64_t> deadlineUs);

    // Waits until `ready` holds (true) or the deadline has come (false). For
    // state that needs no lock of its own (atomics); `ready` is asked again
    // after every Notify.
    template <typename Ready>
    bool WaitUntil(std::optional<uint64_t> deadlineUs, Ready ready) {
        for (;;) {
            const uint64_t generation = Generation();
            if (ready()) {
                return true;
            }
            if (deadlineUs && NowMicroseconds() >= *deadlineUs) {
                return false;
            }
            Block(generation, deadlineUs);
        }
    }

private:
    struct Participant {
        bool waiting = false;
        uint64_t generation = 0;
        std::optional<uint64_t> deadlineUs;
        // Signalled when the turn comes to this participant: only the one
        // that runs next is woken.
        std::unique_ptr<std::condition_variable> turnCame =
            std::make_unique<std::condition_variable>();
    };

    bool StillWaiting(const Participant& participant) const;
    // Gives the turn to the first participant free to go; when none is, moves
    // the clock to the earliest deadline first.
    void PassTurn();

    mutable std::mutex lock;
    // Wakes the waiters that are no participants (they take no turns).
    std::condition_variable changed;
    uint64_t nowUs;
    uint64_t generation = 0;
    int nextId = 0;
    std::map<int, Participant> participants;
    int turn = -1;  // the participant that runs; -1 while the turn passes
    int ownId;
};

// Now on the clock that waits are measured on: the run's simulated clock, else
// the system's monotonic clock; in microseconds from an arbitrary start.
uint64_t WaitClockMicroseconds();

// Sleeps ms on that clock.
void SleepMilliseconds(uint32_t ms);
