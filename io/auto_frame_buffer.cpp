/*
 * Assembles frames one byte at a time. A start byte opens a frame, bytes outside a frame are
 * skipped, and a stop byte hands the frame to the reader. A frame that reaches the maximum length
 * without a stop byte is dropped.
 */
#include "io/auto_frame_buffer.h"

#include <cstddef>

void AutoFrameBuffer::Feed(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == kStartByte) {
            // A start byte always begins a fresh frame; an unfinished one is lost.
            length = 0;
            inFrame = true;
        } else if (!inFrame) {
            continue;
        }
        buffer[static_cast<std::size_t>(length++)] = byte;
        if (byte == kStopByte) {
            if (reader != nullptr) {
                reader->OnFrame(buffer.data(), length, this);
            }
            Reset();
        } else if (length >= kMaxFrameLength) {
            Reset();
        }
    }
}
