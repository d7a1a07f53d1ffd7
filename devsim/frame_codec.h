#pragma once

#include <cstdint>
#include <vector>

#include "io/auto_frame_buffer.h"
#include "io/frame_reader.h"

// The device side of the UECP frame: cutting, decoding and building are the
// updater's own frame code; this only adds what a device needs besides the
// message bytes (the address and sequence counter of a request, which the
// answer echoes) and a frame with a deliberately wrong CRC.
struct ReceivedFrame {
    uint16_t address = 0;
    uint8_t sequenceCounter = 0;
    bool crcOk = false;
    std::vector<uint8_t> message;
};

class FrameCutter : private FrameReader {
public:
    FrameCutter() : assembler(this) {}

    // Appends every frame completed by these bytes to frames.
    void Feed(const uint8_t* bytes, int length, std::vector<ReceivedFrame>& frames);
    void Reset() { assembler.Reset(); }

private:
    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) override;

    AutoFrameBuffer assembler;
    std::vector<ReceivedFrame>* sink = nullptr;
};

// The stuffed frame of message (at most 255 bytes), with its CRC damaged when
// damageCrc is set. Empty when the message does not fit a frame.
std::vector<uint8_t> EncodeFrame(const std::vector<uint8_t>& message, uint16_t address,
                                 uint8_t sequenceCounter, bool damageCrc);
