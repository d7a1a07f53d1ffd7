/*
 * Wraps std::thread. Under a simulated clock, the thread is added as a participant before it runs,
 * and Join waits on that clock for the shared finished flag before joining.
 */
#include "platform/thread.h"

void Thread::Start(std::function<void()> body) {
    finished = std::make_shared<std::atomic<bool>>(false);
    SimulatedTime* simulated = SimulatedTime::Current();
    if (simulated == nullptr) {
        thread = std::thread(std::move(body));
        return;
    }
    const int id = simulated->AddParticipant();
    thread = std::thread([simulated, id, done = finished, body = std::move(body)] {
        simulated->BecomeParticipant(id);
        body();
        // Set before the removal, so a Join waiting on the clock sees it.
        done->store(true);
        simulated->RemoveParticipant(id);
    });
}

void Thread::Join() {
    if (!thread.joinable()) {
        return;
    }
    if (SimulatedTime* simulated = SimulatedTime::Current()) {
        simulated->WaitUntil(std::nullopt, [this] { return finished->load(); });
    }
    thread.join();
}
