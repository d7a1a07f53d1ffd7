/*
 * Resizes by allocating a fresh value-initialized, hence zero-filled, array and copying the kept
 * prefix into it; for example, 4 bytes resized to 6 keeps the 4 and adds two zeros.
 */
#include "io/byte_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

void ByteBuffer::Resize(int32_t newSize) {
    if (newSize <= 0) {
        data.reset();
        size = 0;
        return;
    }
    auto grown = std::make_unique<uint8_t[]>(static_cast<std::size_t>(newSize));
    const int32_t kept = std::min(size, newSize);
    if (kept > 0) {
        std::memcpy(grown.get(), data.get(), static_cast<std::size_t>(kept));
    }
    data = std::move(grown);
    size = newSize;
}
