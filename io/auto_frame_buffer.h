#pragma once

#include <array>
#include <cstdint>

#include "io/frame_reader.h"

// Cuts raw UECP frames (0xFE ... 0xFF, at most 524 bytes) out of a byte stream
// that may arrive in any number of pieces. Fed by one thread only.
class AutoFrameBuffer {
public:
    static constexpr int32_t kMaxFrameLength = 524;
    static constexpr uint8_t kStartByte = 0xFE;
    static constexpr uint8_t kStopByte = 0xFF;

    // reader may be null: complete frames are then dropped.
    explicit AutoFrameBuffer(FrameReader* reader) : reader(reader) {}
    virtual ~AutoFrameBuffer() = default;

    AutoFrameBuffer(const AutoFrameBuffer&) = delete;
    AutoFrameBuffer& operator=(const AutoFrameBuffer&) = delete;

    void Feed(const uint8_t* bytes, int32_t length);

    // Forgets a partly collected frame and hunts for the next start byte.
    void Reset() {
        length = 0;
        inFrame = false;
    }

private:
    std::array<uint8_t, kMaxFrameLength> buffer{};
    int32_t length = 0;
    bool inFrame = false;
    FrameReader* reader;
};
