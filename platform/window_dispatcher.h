#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/owner_thread_dispatcher.h"

// The dispatcher of a thread that runs a window message loop (the Windows
// wizard): Post queues the call and posts a message to a hidden message-only
// window of the owner thread, whose window procedure runs the queued calls in
// posting order. Posting never waits. A message the system refuses (its queue
// full) is posted again by the next Post, and the window's timer runs what
// such a message should have run, so queued calls never wait for good. Made on
// the owner thread; calls still queued when it is destroyed are dropped.
class WindowMessageDispatcher : public OwnerThreadDispatcher {
public:
    // Posts `message` to `window` (PostMessageW); false when the system
    // refused it. A test gives one that refuses.
    using MessagePoster = std::function<bool(void* window, unsigned message)>;

    WindowMessageDispatcher();
    explicit WindowMessageDispatcher(MessagePoster poster);
    ~WindowMessageDispatcher() override;

    WindowMessageDispatcher(const WindowMessageDispatcher&) = delete;
    WindowMessageDispatcher& operator=(const WindowMessageDispatcher&) = delete;

    void Post(std::function<void()> call) override;

    // Runs every call queued so far (the window procedure does this).
    void RunPending();
    // Runs the calls whose message the system refused (on the window's timer).
    void RunRefused();

private:
    struct Window;
    MessagePoster m_poster;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_calls;
    // A message for the queued calls is on its way; cleared as they run.
    bool m_messagePosted = false;
    // A message was refused since the queue last ran.
    bool m_postRefused = false;
    std::unique_ptr<Window> m_window;
};
