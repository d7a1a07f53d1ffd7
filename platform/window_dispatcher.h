#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/owner_thread_dispatcher.h"

// The dispatcher of a thread that runs a window message loop (the Windows
// wizard): Post queues the call and posts a message to a hidden message-only
// window of the owner thread, whose window procedure runs the queued calls in
// posting order. Posting never waits. Made on the owner thread; calls still
// queued when it is destroyed are dropped.
class WindowMessageDispatcher : public OwnerThreadDispatcher {
public:
    WindowMessageDispatcher();
    ~WindowMessageDispatcher() override;

    WindowMessageDispatcher(const WindowMessageDispatcher&) = delete;
    WindowMessageDispatcher& operator=(const WindowMessageDispatcher&) = delete;

    void Post(std::function<void()> call) override;

    // Runs every call queued so far (the window procedure does this).
    void RunPending();

private:
    struct Window;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_calls;
    std::unique_ptr<Window> m_window;
};
