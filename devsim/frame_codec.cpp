/*
 * FrameCutter wraps AutoFrameBuffer: Feed lends the caller's vector as the sink while the
 * assembler runs, and the OnFrame callback turns each completed frame into a ReceivedFrame.
 * EncodeFrame builds an outgoing frame with the updater's frame code and can damage its CRC.
 */
#include "devsim/frame_codec.h"

#include <algorithm>

#include "uecp/uecp_frame.h"
#include "uecp/uecp_request.h"

void FrameCutter::Feed(const uint8_t* bytes, int length, std::vector<ReceivedFrame>& frames) {
    sink = &frames;
    assembler.Feed(bytes, length);
    sink = nullptr;
}

void FrameCutter::OnFrame(const uint8_t* frame, int length, AutoFrameBuffer*) {
    std::unique_ptr<FrameData> decoded = DecodeFrame(frame, length);
    ReceivedFrame received;
    received.crcOk = decoded->valid;
    // The message and CRC state come from DecodeFrame; the address and sequence counter are read
    // from the unstuffed bytes.
    received.message.assign(decoded->Data(), decoded->Data() + decoded->Size());
    std::vector<uint8_t> plain(static_cast<size_t>(length));
    int plainLength = 0;
    UnstuffFrame(frame, length, plain.data(), plainLength);
    // A frame of fewer than four plain bytes keeps address 0 and counter 0; the address is read
    // high byte first.
    if (plainLength >= 4) {
        received.address = static_cast<uint16_t>(plain[1] << 8 | plain[2]);
        received.sequenceCounter = plain[3];
    }
    sink->push_back(std::move(received));
}

std::vector<uint8_t> EncodeFrame(const std::vector<uint8_t>& message, uint16_t address,
                                 uint8_t sequenceCounter, bool damageCrc) {
    if (message.size() > static_cast<size_t>(kMaxMessageLength)) {
        return {};
    }
    UECPRequest request;
    std::copy(message.begin(), message.end(), request.message);
    request.length = static_cast<int>(message.size());
    request.address = address;
    std::vector<uint8_t> wire(kMaxStuffedFrameLength);
    int wireLength = 0;
    if (!BuildFrame(request, sequenceCounter, wire.data(), wireLength)) {
        return {};
    }
    if (damageCrc) {
        // The frame is unstuffed, the byte two from the end is changed, and the frame is stuffed
        // again, since the changed byte may need escaping.
        std::vector<uint8_t> plain(static_cast<size_t>(wireLength));
        int plainLength = 0;
        UnstuffFrame(wire.data(), wireLength, plain.data(), plainLength);
        uint8_t& low = plain[static_cast<size_t>(plainLength - 2)];
        const uint8_t high = plain[static_cast<size_t>(plainLength - 3)];
        low ^= 0x01;
        // 52 53 passes every CRC check unexamined, so it must not be the damage.
        if (high == 0x52 && low == 0x53) {
            // If the flip makes the pair 52 53, the byte becomes 0x50 instead, still different
            // from its original value of 0x52.
            low ^= 0x03;
        }
        StuffFrame(plain.data(), plainLength, wire.data(), wireLength);
    }
    wire.resize(static_cast<size_t>(wireLength));
    return wire;
}
