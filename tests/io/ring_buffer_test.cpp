/*
 * Checks RingBuffer, an 8192-byte queue: Write appends only when the whole block fits, Peek copies
 * from the front without removing, Consume drops from the front, and Reset empties it. Each test
 * drives these through Count and compares what is read back with what was written, including
 * across the end of storage and after rejected calls.
 */
#include "io/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Returns length bytes counting up from first; uint8_t wraps, so Sequence(300, 0) runs 0..255 and
// then 0..43.
std::vector<uint8_t> Sequence(int length, uint8_t first) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<uint8_t> PeekAll(const RingBuffer& ring) {
    std::vector<uint8_t> bytes(static_cast<size_t>(ring.Count()));
    // Peek leaves the bytes queued, so Count is unchanged after this helper.
    EXPECT_TRUE(ring.Peek(bytes.data(), ring.Count()));
    return bytes;
}

TEST(RingBuffer, RefusesAWriteThatDoesNotFitAndStaysUnchanged) {
    RingBuffer ring;
    EXPECT_EQ(ring.Capacity(), 8192);
    const auto stored = Sequence(8000, 0);
    ASSERT_TRUE(ring.Write(stored.data(), 8000));

    const auto extra = Sequence(193, 7);
    // 8000 + 193 is one byte over 8192, so the write must fail whole rather than store 192 of the
    // bytes.
    EXPECT_FALSE(ring.Write(extra.data(), 193));
    EXPECT_EQ(ring.Count(), 8000);
    EXPECT_EQ(PeekAll(ring), stored);

    EXPECT_TRUE(ring.Write(extra.data(), 192));
    EXPECT_EQ(ring.Count(), 8192);
    EXPECT_FALSE(ring.Write(extra.data(), 1));
}

TEST(RingBuffer, WrapsAroundTheEndOfStorageInOrder) {
    RingBuffer ring;
    const auto filler = Sequence(8150, 0);
    ASSERT_TRUE(ring.Write(filler.data(), 8150));
    // Draining 8150 bytes leaves 42 bytes before the end of storage, so the next 100-byte write
    // splits into 42 before the wrap and 58 after it.
    ring.Consume(8150);
    ASSERT_EQ(ring.Count(), 0);

    const auto payload = Sequence(100, 0x80);
    ASSERT_TRUE(ring.Write(payload.data(), 100));
    EXPECT_EQ(PeekAll(ring), payload);

    // Consuming exactly the 42 pre-wrap bytes moves the front across the wrap point.
    ring.Consume(42);
    std::vector<uint8_t> tail(58);
    ASSERT_TRUE(ring.Peek(tail.data(), 58));
    EXPECT_EQ(tail, std::vector<uint8_t>(payload.begin() + 42, payload.end()));
}

TEST(RingBuffer, RejectsBadArgumentsWithoutChange) {
    RingBuffer ring;
    const auto bytes = Sequence(10, 1);
    ASSERT_TRUE(ring.Write(bytes.data(), 10));

    EXPECT_FALSE(ring.Write(nullptr, 1));
    EXPECT_FALSE(ring.Write(bytes.data(), -1));
    EXPECT_TRUE(ring.Write(bytes.data(), 0));

    std::vector<uint8_t> out(11);
    EXPECT_FALSE(ring.Peek(out.data(), 11));
    EXPECT_FALSE(ring.Peek(out.data(), -1));
    EXPECT_FALSE(ring.Peek(nullptr, 1));
    EXPECT_TRUE(ring.Peek(out.data(), 0));

    // Consuming more than Count, or a negative count, leaves all ten bytes queued.
    ring.Consume(11);
    ring.Consume(-3);
    EXPECT_EQ(ring.Count(), 10);
    EXPECT_EQ(PeekAll(ring), bytes);
}

TEST(RingBuffer, ResetEmptiesTheRing) {
    RingBuffer ring;
    const auto bytes = Sequence(300, 0);
    ASSERT_TRUE(ring.Write(bytes.data(), 300));
    ring.Consume(100);
    ring.Reset();
    EXPECT_EQ(ring.Count(), 0);
    // After Reset the full 8192 bytes fit again, though 200 bytes were still queued before it.
    const auto full = Sequence(8192, 3);
    ASSERT_TRUE(ring.Write(full.data(), 8192));
    EXPECT_EQ(PeekAll(ring), full);
}

}  // namespace
