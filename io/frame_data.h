#pragma once

#include <cstdint>

#include "io/byte_buffer.h"

// A received frame's message bytes; the frame decoder sets valid when the
// frame's CRC check passes, and keeps the frame's sequence counter, by which a
// reply names the request it answers. The transport never reads it.
class FrameData : public ByteBuffer {
public:
    // A null bytes pointer leaves length zero bytes.
    FrameData(const uint8_t* bytes, int32_t length);

    bool valid = false;
    uint8_t sequenceCounter = 0;
};
