#pragma once

#include <QtCore/QObject>

#include "platform/owner_thread_dispatcher.h"

// Hands calls to the thread of a Qt object as queued invocations: Post returns
// at once, the call runs in that thread's event loop, and calls posted from one
// thread run in posting order. Calls still queued when the object is destroyed
// are dropped with it.
class QtDispatcher : public OwnerThreadDispatcher {
public:
    explicit QtDispatcher(QObject* owner) : m_pOwner(owner) {}

    void Post(std::function<void()> call) override;

private:
    QObject* m_pOwner;
};
