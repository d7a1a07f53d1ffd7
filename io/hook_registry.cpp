/*
 * Keeps the process-wide hook list and each hook's pointer back to its registry in step. Add,
 * Remove and Notify all take the same lock, so once Remove returns, no Notify is still inside that
 * hook's OnData.
 */
#include "io/hook_registry.h"

#include <algorithm>

void IOHook::Attach(HookRegistry& target) {
    // Detaching first keeps a hook in at most one registry.
    Detach();
    registry.store(&target, std::memory_order_release);
    target.Add(this);
}

void IOHook::Detach() {
    HookRegistry* current = registry.load(std::memory_order_acquire);
    if (current != nullptr) {
        current->Remove(this);
        registry.store(nullptr, std::memory_order_release);
    }
}

HookRegistry& HookRegistry::Instance() {
    static HookRegistry instance;
    return instance;
}

HookRegistry::~HookRegistry() {
    MutexLock hold(lock);
    for (IOHook* hook : hooks) {
        // Clearing the back pointers lets a hook that outlives the static registry detach without
        // touching it.
        hook->registry.store(nullptr, std::memory_order_release);
    }
    hooks.clear();
}

void HookRegistry::Add(IOHook* hook) {
    MutexLock hold(lock);
    hooks.push_back(hook);
}

void HookRegistry::Remove(IOHook* hook) {
    MutexLock hold(lock);
    hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
}

void HookRegistry::Notify(const uint8_t* data, int length, IODirection direction) {
    MutexLock hold(lock);
    for (IOHook* hook : hooks) {
        hook->OnData(data, length, direction);
    }
}

int HookRegistry::HookCount() {
    MutexLock hold(lock);
    return static_cast<int>(hooks.size());
}
