#pragma once

#include <functional>

// Hands calls to the thread that owns an object (the thread of the wizard's event
// loop, or the CLI's main thread). Post may be called from any thread; it never
// waits for the owner thread, and calls run on the owner thread one at a time in
// the order in which they were posted. Every posted call runs once, unless the
// owner stops draining first. The dispatcher must outlive everyone who posts.
class OwnerThreadDispatcher {
public:
    virtual ~OwnerThreadDispatcher() = default;
    virtual void Post(std::function<void()> call) = 0;
};
