#pragma once

#include <cstdint>

#include "io/byte_buffer.h"

// A received frame's message bytes; the frame decoder sets valid when the
// frame's CRC check passes. The transport never reads it.
class FrameData : public ByteBuffer {
public:
    // A null bytes pointer leaves length zero bytes.
    FrameData(const uint8_t* bytes, int32_t length);

    bool valid = false;
};
