#pragma once

#include <cstdint>

#include "io/byte_buffer.h"
#include "io/mutex.h"

// Fixed 8192-byte circular buffer: the send queue of a transport. Draining does
// not rewind the positions; only Reset brings them back to 0.
class RingBuffer {
public:
    static constexpr int32_t kCapacity = 8192;

    RingBuffer();
    virtual ~RingBuffer() = default;

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // All or nothing: false, and no change, when src is null, length is
    // negative or the free room is smaller than length.
    bool Write(const uint8_t* src, int32_t length);

    // Copies the oldest length bytes without removing them; false when dst is
    // null, length is negative or fewer bytes are stored.
    bool Peek(uint8_t* dst, int32_t length) const;

    // Removes the oldest length bytes; a length outside 0..Count() changes nothing.
    void Consume(int32_t length);

    void Reset();

    int32_t Count() const { return count; }
    int32_t Capacity() const { return capacity; }

private:
    int32_t writePos = 0;
    int32_t readPos = 0;
    int32_t capacity = kCapacity;
    int32_t count = 0;
    ByteBuffer storage;
};

// The ring together with the lock that guards it; callers lock around every call.
class RingBufferCS : public RingBuffer, public Mutex {};
