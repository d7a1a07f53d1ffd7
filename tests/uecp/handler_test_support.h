/*
 * Shared helpers for the handler tests: serial parameters for a COM number, filling a
 * UECPRequest's message, the version read request and a millisecond stopwatch.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "io/connection_parameters.h"
#include "uecp/uecp_request.h"

// The COM number under which the test device's pseudo-terminal is offered.
inline constexpr int kTestComPort = 17;

inline SerialConnectionParameters SerialParams(int comPort, uint32_t readTimeoutMs,
                                               uint32_t baudRate = 9600) {
    SerialConnectionParameters p;
    // The COM number is narrowed to uint8_t, so only 0 to 255 keep their value.
    p.comPort = static_cast<uint8_t>(comPort);
    p.readTimeoutMs = readTimeoutMs;
    p.lineSettings.SetBaudRate(baudRate);
    return p;
}

inline void SetMessage(UECPRequest& request, const std::vector<uint8_t>& message) {
    // The caller keeps the message within request.message, since nothing here checks its size.
    for (size_t i = 0; i < message.size(); ++i) {
        request.message[i] = message[i];
    }
    request.length = static_cast<int>(message.size());
}

// The device's version read, and the request that asks for it with its answer.
inline const std::vector<uint8_t> kVersionRequest{0x2D, 0x03, 0x52, 0x53, 0x7E};

inline UECPRequest VersionRequest() {
    // Value-initialised, so any field not set here starts at zero.
    UECPRequest request{};
    SetMessage(request, kVersionRequest);
    request.expectAnswer = true;
    // The answer must carry element code 0x2D, the request's own first byte.
    request.answerElementCode = 0x2D;
    return request;
}

class Stopwatch {
public:
    long long ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }

private:
    // Timing starts when the Stopwatch is constructed, and steady_clock is not affected by
    // wall-clock changes.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
