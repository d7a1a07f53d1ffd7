#pragma once

#include <cstdint>

class AutoFrameBuffer;

// Receives each complete raw frame (start to stop byte, still stuffed) on the
// thread that feeds the assembler. The bytes belong to the assembler and are
// overwritten afterwards: a reader that keeps a frame copies it. Never owned by
// the assembler that calls it.
struct FrameReader {
    virtual void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) = 0;
    // The line failed or hung up: no frame will come any more. Called once, on the
    // IO thread, so that a reader waiting for a frame stops waiting at once.
    virtual void OnLineLost() {}

protected:
    ~FrameReader() = default;
};
