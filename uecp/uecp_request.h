#pragma once

#include <cstdint>
#include <memory>

#include "io/frame_data.h"

// One request to the device with the answer it expects; filled by the caller.
struct UECPRequest {
    uint8_t message[256] = {};  // element code first
    int length = 0;             // message bytes, at most 255
    uint16_t address = 0;
    bool expectAnswer = false;
    uint8_t answerElementCode = 0;
    uint8_t answerCommand = 0;  // message byte 4 of the answer; 0 accepts any
    std::unique_ptr<FrameData> answer;
};
