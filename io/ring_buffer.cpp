/*
 * The fixed-size circular send queue: Write appends at writePos, Peek copies from readPos without
 * moving it, and Consume advances readPos. This lets the IO thread peek a chunk, try to write it,
 * and remove only the part that went out.
 */
#include "io/ring_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

RingBuffer::RingBuffer() : storage(kCapacity) {}

bool RingBuffer::Write(const uint8_t* src, int32_t length) {
    if (src == nullptr || length < 0 || length > capacity - count) {
        return false;
    }
    int32_t remaining = length;
    while (remaining > 0) {
        // Each copy is at most two pieces, split where the storage wraps: with writePos 8000 and
        // length 300, the first piece is 192 bytes and the second is 108 bytes from position 0.
        const int32_t piece = std::min(remaining, capacity - writePos);
        std::memcpy(storage.Data() + writePos, src, static_cast<std::size_t>(piece));
        src += piece;
        remaining -= piece;
        writePos = (writePos + piece) % capacity;
        count += piece;
    }
    return true;
}

bool RingBuffer::Peek(uint8_t* dst, int32_t length) const {
    if (dst == nullptr || length < 0 || length > count) {
        return false;
    }
    int32_t position = readPos;
    int32_t remaining = length;
    while (remaining > 0) {
        const int32_t piece = std::min(remaining, capacity - position);
        std::memcpy(dst, storage.Data() + position, static_cast<std::size_t>(piece));
        dst += piece;
        remaining -= piece;
        position = (position + piece) % capacity;
    }
    return true;
}

void RingBuffer::Consume(int32_t length) {
    if (length < 0 || length > count) {
        return;
    }
    readPos = (readPos + length) % capacity;
    count -= length;
}

void RingBuffer::Reset() {
    readPos = 0;
    writePos = 0;
    count = 0;
}
