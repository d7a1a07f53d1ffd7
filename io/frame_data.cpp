/*
 * Copies the bytes into a zero-filled buffer of the given length; a null pointer leaves the zeros
 * in place.
 */
#include "io/frame_data.h"

#include <cstddef>
#include <cstring>

FrameData::FrameData(const uint8_t* bytes, int32_t length) : ByteBuffer(length) {
    if (bytes != nullptr && Size() > 0) {
        std::memcpy(Data(), bytes, static_cast<std::size_t>(Size()));
    }
}
