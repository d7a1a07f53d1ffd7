/*
 * Builds and parses byte-stuffed UECP frames. BuildFrame lays out header, message and CRC in an
 * unstuffed buffer and hands it to StuffFrame. DecodeFrame takes the reverse path: UnstuffFrame
 * first, then the header, then the message bounded by both MFL and the bytes present, then the CRC
 * in front of the stop byte. UECPCrc16 covers the same span in both directions, from the first
 * address byte to the last byte before the CRC. FormatHexDump only renders bytes for logging.
 */
#include "uecp/uecp_frame.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kHeaderLength = 5;  // start, address (2), sequence counter, MFL
constexpr int kSequenceCounterPosition = 3;
constexpr int kMflPosition = 4;
constexpr uint16_t kUncheckedCrc = 0x5253;  // "RS": accepted without computation

// Unstuffed frame, start to stop byte.
constexpr int kMaxUnstuffedFrameLength = kMaxMessageLength + kMinFrameLength;

}  // namespace

bool BuildFrame(const UECPRequest& request, uint8_t sequenceCounter, uint8_t* out, int& outLength) {
    outLength = 0;
    if (request.length < 0 || request.length > kMaxMessageLength) {
        return false;
    }
    std::array<uint8_t, kMaxUnstuffedFrameLength> frame{};
    int n = 0;
    frame[n++] = kFrameStart;
    frame[n++] = static_cast<uint8_t>(request.address >> 8);
    frame[n++] = static_cast<uint8_t>(request.address & 0xFF);
    frame[n++] = sequenceCounter;
    frame[n++] = static_cast<uint8_t>(request.length & 0xFF);
    std::memcpy(frame.data() + n, request.message, static_cast<std::size_t>(request.length));
    n += request.length;
    // Covers address (2), sequence counter, MFL and message, skipping the start byte: an empty
    // message gives 4 bytes and an 8-byte frame.
    const uint16_t crc = UECPCrc16(frame.data() + 1, request.length + 4);
    frame[n++] = static_cast<uint8_t>(crc >> 8);
    frame[n++] = static_cast<uint8_t>(crc & 0xFF);
    frame[n++] = kFrameStop;
    StuffFrame(frame.data(), n, out, outLength);
    return true;
}

void StuffFrame(const uint8_t* frame, int length, uint8_t* out, int& outLength) {
    outLength = 0;
    if (length <= 0) {
        return;
    }
    out[outLength++] = frame[0];
    for (int i = 1; i < length - 1; ++i) {
        const uint8_t byte = frame[i];
        // FD, FE and FF become FD 00, FD 01 and FD 02, so the stuffed body is at most twice as
        // long and holds no FE or FF.
        if (byte >= kStuffEscape) {
            out[outLength++] = kStuffEscape;
            out[outLength++] = static_cast<uint8_t>(byte - kStuffEscape);
        } else {
            out[outLength++] = byte;
        }
    }
    if (length > 1) {
        out[outLength++] = frame[length - 1];
    }
}

void UnstuffFrame(const uint8_t* wireBytes, int length, uint8_t* out, int& outLength) {
    outLength = 0;
    if (length <= 0) {
        return;
    }
    out[outLength++] = wireBytes[0];
    const int last = length - 1;
    for (int i = 1; i < last; ++i) {
        const uint8_t byte = wireBytes[i];
        // The escape's partner must lie inside the frame: the stop byte never
        // belongs to an escape.
        if (byte == kStuffEscape && i + 1 < last && wireBytes[i + 1] <= 0x02) {
            out[outLength++] = static_cast<uint8_t>(kStuffEscape + wireBytes[i + 1]);
            ++i;
        } else {
            out[outLength++] = byte;
        }
    }
    if (length > 1) {
        out[outLength++] = wireBytes[last];
    }
}

uint16_t UECPCrc16(const uint8_t* data, int length) {
    uint16_t r = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        // One byte per step without a table: swap the register's halves, add the byte into the low
        // half, then fold it through the shifts of the polynomial.
        r = static_cast<uint16_t>((r >> 8) | (r << 8));
        r ^= data[i];
        r ^= (r & 0xFF) >> 4;
        r ^= static_cast<uint16_t>(r << 12);
        r ^= static_cast<uint16_t>((r & 0xFF) << 5);
    }
    return static_cast<uint16_t>(r ^ 0xFFFF);
}

std::unique_ptr<FrameData> DecodeFrame(const uint8_t* wireBytes, int length) {
    if (wireBytes == nullptr || length > kMaxStuffedFrameLength) {
        return std::make_unique<FrameData>(nullptr, 0);
    }
    // Unstuffing never lengthens the bytes, and length is at most kMaxStuffedFrameLength here, so
    // the unstuffed frame fits.
    std::array<uint8_t, kMaxStuffedFrameLength> frame{};
    int n = 0;
    UnstuffFrame(wireBytes, length, frame.data(), n);
    if (n < kMinFrameLength) {
        return std::make_unique<FrameData>(nullptr, 0);
    }

    // The CRC field sits just before the stop byte, wherever MFL says the
    // message ends.
    const int mfl = frame[kMflPosition];
    // Message bytes actually present: the unstuffed length minus start, header, CRC and stop.
    // Example: n 10 with MFL 2 gives 2, the message at frame[5..6] and the CRC at frame[7..8].
    const int carried = n - kMinFrameLength;
    auto decoded =
        std::make_unique<FrameData>(frame.data() + kHeaderLength, std::min(mfl, carried));
    decoded->sequenceCounter = frame[kSequenceCounterPosition];
    // Returned before any CRC check, carrying only the bytes present.
    if (mfl > carried) {
        return decoded;
    }
    const uint16_t received = static_cast<uint16_t>((frame[n - 3] << 8) | frame[n - 2]);
    // The n - 4 bytes from index 1 end just before the CRC; when MFL is shorter than carried, the
    // extra bytes are still covered.
    decoded->valid = received == kUncheckedCrc || UECPCrc16(frame.data() + 1, n - 4) == received;
    return decoded;
}

std::string FormatHexDump(const uint8_t* data, int length) {
    std::string text;
    if (data == nullptr || length <= 0) {
        return text;
    }
    text.reserve(static_cast<std::size_t>(length) * 3);
    char digits[3];
    for (int i = 0; i < length; ++i) {
        if (i > 0) {
            text += ',';
        }
        // Two upper-case hex digits plus the terminator fill digits exactly; the reserve counts
        // two digits and a comma per byte.
        std::snprintf(digits, sizeof digits, "%.2X", data[i]);
        text += digits;
    }
    return text;
}
