#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/auto_frame_buffer.h"
#include "io/frame_data.h"
#include "uecp/uecp_request.h"

// Frame on the wire: FE, address (2), sequence counter, MFL, message (MFL
// bytes), CRC high and low, FF; everything between start and stop byte is
// byte-stuffed, so FE and FF appear only as start and stop byte. The frame
// assembler of the transports cuts frames by the same bytes and limit.
constexpr int kMaxMessageLength = 255;
constexpr int kMaxStuffedFrameLength = AutoFrameBuffer::kMaxFrameLength;
constexpr int kMinFrameLength = 8;  // unstuffed: header, CRC, start and stop, no message
constexpr uint8_t kFrameStart = AutoFrameBuffer::kStartByte;
constexpr uint8_t kFrameStop = AutoFrameBuffer::kStopByte;
constexpr uint8_t kStuffEscape = 0xFD;

// The message element of an acknowledgement: 0x18, then the device's code
// (0 accepted, otherwise why not).
constexpr uint8_t kAcknowledgementElement = 0x18;

// Writes the stuffed frame of the request's first length message bytes into
// out, which has room for kMaxStuffedFrameLength bytes. A length outside
// 0..255 does not fit the format: false, and outLength 0.
bool BuildFrame(const UECPRequest& request, uint8_t sequenceCounter, uint8_t* out, int& outLength);

// The first and last byte pass unchanged. out needs room for 2 * length bytes.
void StuffFrame(const uint8_t* frame, int length, uint8_t* out, int& outLength);

// The first and last byte pass unchanged; an escape that is not one of FD 00,
// FD 01, FD 02 is kept as it stands. out needs room for length bytes.
void UnstuffFrame(const uint8_t* wireBytes, int length, uint8_t* out, int& outLength);

// CRC-16/GENIBUS: polynomial 0x1021, preset 0xFFFF, not reflected, inverted.
uint16_t UECPCrc16(const uint8_t* data, int length);

// Turns one raw frame (start to stop byte, as the assembler cuts it) into its
// message bytes, sequence counter and CRC verdict. Never reads outside the given bytes: a frame
// too short for header and CRC, longer than the longest stuffed frame, or whose
// MFL claims more bytes than it carries is delivered with valid false and the
// message bytes it does carry. Never returns null.
std::unique_ptr<FrameData> DecodeFrame(const uint8_t* wireBytes, int length);

// "FE,00,00,01,..." — the form the update log writes frames in.
std::string FormatHexDump(const uint8_t* data, int length);
