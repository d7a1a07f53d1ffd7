/*
 * Implements a turn-taking clock. One mutex guards the time, the generation counter and a map of
 * participants keyed by the order in which they were made. Block records a participant's
 * generation and deadline, passes its turn on through PassTurn and sleeps on its own condition
 * variable until it is both due and chosen. PassTurn looks through the participants in id order
 * for the first one that is not still waiting; when there is none, it moves the time to the
 * earliest deadline and looks again. Threads that are not participants wait on the shared changed
 * variable and take no turns.
 */
#include "platform/simulated_time.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The constructor stores the clock here and the destructor clears it.
std::atomic<SimulatedTime*> current{nullptr};

// The participant the calling thread is, in the clock that lives now.
thread_local int participantId = -1;

}  // namespace

SimulatedTime::SimulatedTime(uint32_t startMs)
    : nowUs(static_cast<uint64_t>(startMs) * 1000), ownId(AddParticipant()) {
    // The thread that makes the clock becomes the first participant and holds the turn, so it runs
    // until it first waits.
    participantId = ownId;
    turn = ownId;
    current.store(this);
}

SimulatedTime::~SimulatedTime() {
    current.store(nullptr);
    participantId = -1;
}

SimulatedTime* SimulatedTime::Current() {
    return current.load(std::memory_order_acquire);
}

uint64_t SimulatedTime::NowMicroseconds() const {
    std::lock_guard<std::mutex> guard(lock);
    return nowUs;
}

int SimulatedTime::AddParticipant() {
    std::lock_guard<std::mutex> guard(lock);
    const int id = nextId++;
    participants.emplace(id, Participant{});
    return id;
}

void SimulatedTime::BecomeParticipant(int id) {
    participantId = id;
    std::unique_lock<std::mutex> held(lock);
    std::condition_variable& turnCame = *participants.at(id).turnCame;
    // Until PassTurn picks it, the new participant counts as not waiting, which keeps the clock
    // from moving before the new thread has run.
    turnCame.wait(held, [&] { return turn == id; });
}

void SimulatedTime::RemoveParticipant(int id) {
    {
        std::lock_guard<std::mutex> guard(lock);
        participants.erase(id);
        // Whoever joins this thread looks again.
        ++generation;
        // If the ending thread held the turn, the turn passes on now; otherwise every other
        // participant would wait forever.
        if (turn == id) {
            turn = -1;
            PassTurn();
        }
    }
    if (participantId == id) {
        participantId = -1;
    }
    changed.notify_all();
}

uint64_t SimulatedTime::Generation() const {
    std::lock_guard<std::mutex> guard(lock);
    return generation;
}

void SimulatedTime::Notify() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ++generation;
    }
    changed.notify_all();
}

void SimulatedTime::Block(uint64_t seen, std::optional<uint64_t> deadlineUs) {
    std::unique_lock<std::mutex> held(lock);
    auto due = [&] { return generation != seen || (deadlineUs && nowUs >= *deadlineUs); };
    const int self = participantId;
    // A thread that is not a participant waits on changed for a Notify or for its deadline; it
    // never moves the clock itself.
    if (participants.find(self) == participants.end()) {
        changed.wait(held, due);
        return;
    }
    // Returns without giving up the turn when a Notify has already come or the deadline has
    // passed.
    if (due()) {
        return;
    }
    Participant& participant = participants.at(self);
    participant.waiting = true;
    // The recorded generation lets StillWaiting tell whether a Notify has since freed this
    // participant.
    participant.generation = seen;
    participant.deadlineUs = deadlineUs;
    if (turn == self) {
        turn = -1;
        PassTurn();
    }
    // Wakes only when the participant is both due and holding the turn.
    participant.turnCame->wait(held, [&] { return due() && turn == self; });
    participant.waiting = false;
}

// A participant whose Notify came, or whose deadline has passed, is free to
// go even while its thread has not yet woken.
bool SimulatedTime::StillWaiting(const Participant& participant) const {
    return participant.waiting && participant.generation == generation &&
           (!participant.deadlineUs || nowUs < *participant.deadlineUs);
}

void SimulatedTime::PassTurn() {
    if (participants.empty()) {
        return;
    }
    for (;;) {
        std::optional<uint64_t> earliest;
        for (const auto& [id, participant] : participants) {
            // Map order is id order, so the free participant that was made first runs next, which
            // keeps runs repeatable.
            if (!StillWaiting(participant)) {
                turn = id;
                participant.turnCame->notify_one();
                return;
            }
            if (participant.deadlineUs && (!earliest || *participant.deadlineUs < *earliest)) {
                earliest = participant.deadlineUs;
            }
        }
        if (!earliest) {
            std::fprintf(stderr,
                         "simulated time: every thread of the run waits without a deadline at "
                         "%llu us; nothing can wake them\n",
                         static_cast<unsigned long long>(nowUs));
            std::abort();
        }
        // Example: with waiters due at 5000 and 8000 µs and none free, the time jumps to 5000; on
        // the next pass the first of them no longer counts as waiting and gets the turn.
        nowUs = *earliest;
        changed.notify_all();
    }
}

uint64_t WaitClockMicroseconds() {
    if (const SimulatedTime* simulated = SimulatedTime::Current()) {
        return simulated->NowMicroseconds();
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SleepMilliseconds(uint32_t ms) {
    if (SimulatedTime* simulated = SimulatedTime::Current()) {
        const uint64_t deadline = simulated->NowMicroseconds() + uint64_t{ms} * 1000;
        // A sleep is a wait whose condition never holds, so it ends only at the deadline.
        simulated->WaitUntil(deadline, [] { return false; });
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
