#pragma once

#include <cstddef>
#include <memory>
#include <utility>

// A list of owned objects, oldest first. The pointer array grows and shrinks in
// steps of N entries so that it always has room for one more item: N entries
// for 0 to N-1 items, 2N for N to 2N-1, and so on. The list takes no lock.
template <typename T, int N>
class ObjectList {
    static_assert(N > 0);

public:
    ObjectList() = default;
    virtual ~ObjectList() = default;

    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    void Add(std::unique_ptr<T> item) {
        ApplySizing(count + 1);
        items[count] = std::move(item);
        ++count;
    }

    int Count() const { return count; }
    int Capacity() const { return capacity; }

    T* First() const { return count > 0 ? items[0].get() : nullptr; }

    // Removes the head. With deleteItem false the head is handed to the caller;
    // otherwise it is deleted and null is returned.
    std::unique_ptr<T> RemoveFirst(bool deleteItem) {
        if (count <= 0) {
            return nullptr;
        }
        std::unique_ptr<T> head = std::move(items[0]);
        for (int i = 1; i < count; ++i) {
            items[i - 1] = std::move(items[i]);
        }
        --count;
        ApplySizing(count);
        if (deleteItem) {
            head.reset();
        }
        return head;
    }

    virtual void Clear() {
        for (int i = 0; i < count; ++i) {
            items[i].reset();
        }
        count = 0;
        ApplySizing(0);
    }

private:
    void ApplySizing(int forCount) {
        const int wanted = N * (forCount / N + 1);
        if (wanted == capacity) {
            return;
        }
        auto resized = std::make_unique<std::unique_ptr<T>[]>(static_cast<std::size_t>(wanted));
        for (int i = 0; i < count && i < wanted; ++i) {
            resized[i] = std::move(items[i]);
        }
        items = std::move(resized);
        capacity = wanted;
    }

    std::unique_ptr<std::unique_ptr<T>[]> items;
    int count = 0;
    int capacity = 0;
};
