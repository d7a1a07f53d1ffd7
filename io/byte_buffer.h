#pragma once

#include <cstdint>
#include <memory>

// An owned byte array of exactly Size() bytes; no array at all when empty.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Zero-filled.
    explicit ByteBuffer(int32_t size) { Resize(size); }
    virtual ~ByteBuffer() = default;

    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    int32_t Size() const { return size; }
    uint8_t* Data() { return data.get(); }
    const uint8_t* Data() const { return data.get(); }

    // Keeps the leading min(old, new) bytes and zero-fills any new tail; a
    // negative size counts as 0 and frees the array.
    void Resize(int32_t newSize);

private:
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
};
