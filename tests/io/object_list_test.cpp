/*
 * Tests ObjectList, an owning first-in-first-out list of unique_ptr items whose capacity moves in
 * steps of the template's 16. Also tests FrameDataListCS, a lockable list that hands FrameData
 * between threads, and the timed Mutex lock. Tracked counts live objects, so each test can see
 * which items the list deleted and which it handed back.
 */
#include "io/object_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "io/frame_data_list_cs.h"

namespace {

// Counts live instances, so that a test sees which items the list deleted.
struct Tracked {
    // alive rises and falls with construction and destruction, so a test can read how many items
    // still exist.
    explicit Tracked(int id) : id(id) { ++alive; }
    ~Tracked() { --alive; }
    int id;
    static inline int alive = 0;
};

using List = ObjectList<Tracked, 16>;

// The capacity expected for count items: always room for at least one more, in blocks of 16. For
// 15 items that is 16, for 16 items it is 32, and for 0 items it is 16, which an emptied list
// keeps.
int WantedCapacity(int count) {
    return 16 * (count / 16 + 1);
}

// A list that never held an item has no array yet, so its capacity is 0, unlike a list emptied
// later.
TEST(ObjectList, NewListHasNoArrayAndIgnoresRemoveFirst) {
    List list;
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(list.RemoveFirst(true), nullptr);
    EXPECT_EQ(list.RemoveFirst(false), nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.First(), nullptr);
}

TEST(ObjectList, GrowsAndShrinksInStepsOfSixteenKeepingOrder) {
    List list;
    for (int i = 0; i < 40; ++i) {
        list.Add(std::make_unique<Tracked>(i));
        EXPECT_EQ(list.Count(), i + 1);
        EXPECT_EQ(list.Capacity(), WantedCapacity(i + 1)) << "after adding item " << i;
    }
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(list.First()->id, i);
        // Deleting the head must keep the rest in insertion order, which the id check on the next
        // pass confirms.
        list.RemoveFirst(true);
        EXPECT_EQ(list.Capacity(), WantedCapacity(list.Count())) << "after removing item " << i;
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(ObjectList, SixteenItemsNeedThirtyTwoEntriesOneRemovedSixteenAgain) {
    List list;
    for (int i = 0; i < 16; ++i) {
        list.Add(std::make_unique<Tracked>(i));
    }
    // Sixteen items fill one block, so a second block is already taken.
    EXPECT_EQ(list.Capacity(), 32);
    list.RemoveFirst(true);
    EXPECT_EQ(list.Capacity(), 16);
}

TEST(ObjectList, RemoveFirstHandsOverOrDeletesAndClearDeletesAll) {
    {
        List list;
        for (int i = 0; i < 20; ++i) {
            list.Add(std::make_unique<Tracked>(i));
        }
        Tracked* head = list.First();
        // With false the item is handed back: it stays alive, now owned by taken.
        std::unique_ptr<Tracked> taken = list.RemoveFirst(false);
        EXPECT_EQ(taken.get(), head);
        EXPECT_EQ(Tracked::alive, 20);

        // With true the item is deleted and nothing is returned.
        EXPECT_EQ(list.RemoveFirst(true), nullptr);
        EXPECT_EQ(Tracked::alive, 19);

        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        // Clear deletes the 18 items left but keeps one block of 16.
        EXPECT_EQ(list.Capacity(), 16);
        EXPECT_EQ(Tracked::alive, 1);
    }
    EXPECT_EQ(Tracked::alive, 0);

    {
        List list;
        list.Add(std::make_unique<Tracked>(1));
        list.Add(std::make_unique<Tracked>(2));
    }
    EXPECT_EQ(Tracked::alive, 0) << "the destructor deletes the remaining items";
}

TEST(FrameDataListCS, HandsFramesAcrossThreadsInOrder) {
    FrameDataListCS queue;
    constexpr int kFrames = 2000;
    std::thread producer([&queue] {
        for (int i = 0; i < kFrames; ++i) {
            // The index is stored big-endian in two bytes, so 300 becomes 0x01 0x2C and the
            // consumer can check order.
            const uint8_t bytes[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
            auto frame = std::make_unique<FrameData>(bytes, 2);
            // The producer holds the list's lock around each Add, while the consumer only calls
            // TakeFirst.
            MutexLock hold(queue);
            queue.Add(std::move(frame));
        }
    });
    int expected = 0;
    while (expected < kFrames) {
        std::unique_ptr<FrameData> frame = queue.TakeFirst();
        // An empty list gives null, so the consumer yields and tries again instead of failing.
        if (!frame) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ((frame->Data()[0] << 8) | frame->Data()[1], expected);
        ++expected;
    }
    producer.join();
    EXPECT_EQ(queue.Count(), 0);
}

TEST(FrameDataListCS, ClearWaitsForTheLockHolder) {
    FrameDataListCS queue;
    queue.Add(std::make_unique<FrameData>(nullptr, 1));
    // The test thread holds the lock, so Clear on the other thread has to block.
    queue.Lock();
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        queue.Clear();
        cleared = true;
    });
    // A Clear that ignored the lock would have finished within these 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared);
    queue.Unlock();
    clearer.join();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(queue.Count(), 0);
}

TEST(Mutex, TimedLockFailsWhileAnotherThreadHoldsIt) {
    Mutex mutex;
    mutex.Lock();
    // Tried from another thread so that it contends with the holder; the 20 ms wait must end in
    // failure.
    std::thread other([&mutex] { EXPECT_FALSE(mutex.Lock(20)); });
    other.join();
    mutex.Unlock();
    std::thread again([&mutex] {
        // Once the mutex is released, a bounded wait succeeds.
        EXPECT_TRUE(mutex.Lock(5000));
        mutex.Unlock();
    });
    again.join();
}

}  // namespace
