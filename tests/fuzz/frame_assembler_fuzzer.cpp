// Wire bytes as the serial line or socket delivers them, in pieces of any size,
// through the frame assembler and the frame decoder.
//
// Input: byte 0 modulo 8 is the number n of chunk sizes that follow; each of
// those bytes + 1 is the size of one piece (the plan repeats; n = 0 feeds one
// byte at a time). The rest is the wire.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/auto_frame_buffer.h"
#include "io/frame_reader.h"
#include "tests/fuzz/fuzz_check.h"
#include "uecp/uecp_frame.h"
#include "uecp/uecp_request.h"

namespace {

using Bytes = std::vector<uint8_t>;

class FrameCollector : public FrameReader {
public:
    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer*) override {
        FUZZ_CHECK(frame != nullptr);
        FUZZ_CHECK(length >= 2 && length <= AutoFrameBuffer::kMaxFrameLength);
        FUZZ_CHECK(frame[0] == kFrameStart && frame[length - 1] == kFrameStop);
        // A start byte inside would have begun a new frame, a stop byte ended it.
        for (int i = 1; i < length - 1; ++i) {
            FUZZ_CHECK(frame[i] != kFrameStart && frame[i] != kFrameStop);
        }
        frames.emplace_back(frame, frame + length);
    }

    std::vector<Bytes> frames;
};

struct ChunkPlan {
    const uint8_t* sizes;
    std::size_t count;

    std::size_t Size(std::size_t piece) const {
        return count == 0 ? 1 : static_cast<std::size_t>(sizes[piece % count]) + 1;
    }
};

std::vector<Bytes> CutInPieces(const uint8_t* wire, std::size_t length, const ChunkPlan& plan) {
    FrameCollector collector;
    AutoFrameBuffer assembler(&collector);
    std::size_t at = 0;
    for (std::size_t piece = 0; at < length; ++piece) {
        const std::size_t size = std::min(plan.Size(piece), length - at);
        assembler.Feed(wire + at, static_cast<int32_t>(size));
        at += size;
    }
    return collector.frames;
}

void CheckDecoding(const Bytes& frame) {
    const std::unique_ptr<FrameData> decoded =
        DecodeFrame(frame.data(), static_cast<int>(frame.size()));
    FUZZ_CHECK(decoded != nullptr);
    FUZZ_CHECK(decoded->Size() >= 0 && decoded->Size() <= kMaxMessageLength);
    if (decoded->valid) {
        // Unstuffing never grows a frame; a valid one holds header, message and CRC.
        FUZZ_CHECK(static_cast<int>(frame.size()) >= kMinFrameLength + decoded->Size());
    }
    const std::string dump = FormatHexDump(frame.data(), static_cast<int>(frame.size()));
    FUZZ_CHECK(dump.size() == frame.size() * 3 - 1);
}

// A frame built by the sender comes out of the assembler whole, whatever the
// pieces, and decodes to the message it carries.
void CheckRoundTrip(const uint8_t* message, std::size_t length, const ChunkPlan& plan) {
    UECPRequest request{};
    request.length = static_cast<int>(std::min<std::size_t>(length, kMaxMessageLength));
    std::memcpy(request.message, message, static_cast<std::size_t>(request.length));
    request.address = static_cast<uint16_t>(plan.Size(0) * 257);
    const uint8_t sequenceCounter = static_cast<uint8_t>(plan.Size(1));

    uint8_t wire[kMaxStuffedFrameLength];
    int wireLength = 0;
    FUZZ_CHECK(BuildFrame(request, sequenceCounter, wire, wireLength));
    FUZZ_CHECK(wireLength >= kMinFrameLength && wireLength <= kMaxStuffedFrameLength);

    const std::vector<Bytes> frames = CutInPieces(wire, static_cast<std::size_t>(wireLength), plan);
    FUZZ_CHECK(frames.size() == 1);
    FUZZ_CHECK(frames[0] == Bytes(wire, wire + wireLength));

    const std::unique_ptr<FrameData> decoded = DecodeFrame(wire, wireLength);
    FUZZ_CHECK(decoded->valid);
    FUZZ_CHECK(decoded->Size() == request.length);
    FUZZ_CHECK(std::equal(message, message + request.length, decoded->Data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t planCount = std::min<std::size_t>(data[0] % 8, size - 1);
    const ChunkPlan plan{data + 1, planCount};
    const uint8_t* wire = data + 1 + planCount;
    const std::size_t wireLength = size - 1 - planCount;

    // The frames do not depend on how the bytes were cut.
    const std::vector<Bytes> whole = CutInPieces(wire, wireLength, ChunkPlan{nullptr, 0});
    const std::vector<Bytes> pieces = CutInPieces(wire, wireLength, plan);
    FUZZ_CHECK(whole == pieces);
    {
        FrameCollector collector;
        AutoFrameBuffer assembler(&collector);
        assembler.Feed(wire, static_cast<int32_t>(wireLength));
        FUZZ_CHECK(collector.frames == whole);
    }

    for (const Bytes& frame : pieces) {
        CheckDecoding(frame);
    }
    CheckRoundTrip(wire, wireLength, plan);
    return 0;
}
