#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "io/mutex.h"

enum class IODirection : int32_t { Received = 0, Sent = 1 };

class HookRegistry;

// An observer of every chunk that any transport reads or writes. A class that
// derives from it must Detach in its own destructor: OnData may otherwise run on
// an IO thread while the derived part is already gone.
class IOHook {
public:
    IOHook(const IOHook&) = delete;
    IOHook& operator=(const IOHook&) = delete;

    // Leaves the current registry, if any, and joins `registry` at the end.
    void Attach(HookRegistry& registry);

    // After Detach returns, no OnData call on this hook is running or will follow.
    void Detach();

    HookRegistry* Registry() const { return registry.load(std::memory_order_acquire); }

    // Called on an IO thread, under the registry's lock, with a raw chunk that need
    // not be a whole frame; the bytes are valid during the call only. Must not
    // attach or detach hooks.
    virtual void OnData(const uint8_t* data, int length, IODirection direction) = 0;

protected:
    IOHook() = default;
    ~IOHook() { Detach(); }

private:
    friend class HookRegistry;
    std::atomic<HookRegistry*> registry{nullptr};
};

// The one registry of the process, through which every IO thread shows its
// traffic to the attached hooks, in the order of attachment.
class HookRegistry {
public:
    static HookRegistry& Instance();

    HookRegistry(const HookRegistry&) = delete;
    HookRegistry& operator=(const HookRegistry&) = delete;

    void Notify(const uint8_t* data, int length, IODirection direction);

    int HookCount();

private:
    friend class IOHook;
    HookRegistry() = default;
    ~HookRegistry();

    void Add(IOHook* hook);
    void Remove(IOHook* hook);

    Mutex lock;
    std::vector<IOHook*> hooks;
};
