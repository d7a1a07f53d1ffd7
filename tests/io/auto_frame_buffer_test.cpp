/*
 * Feeds byte chunks into AutoFrameBuffer and checks which frames reach its FrameReader. A frame
 * runs from a 0xFE start byte to a 0xFF stop byte, and bytes outside a frame are dropped. A new
 * start byte restarts the frame, and a frame may span any number of Feed calls. The table cases
 * cover framing and the 524-byte limit. Two further tests cover a null reader, a feed without
 * bytes and Reset.
 */
#include "io/auto_frame_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies every frame it is handed, as the real readers do.
struct CollectingReader : FrameReader {
    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) override {
        // Copies the bytes so the frames can be compared after all feeds have returned.
        frames.emplace_back(frame, frame + length);
        // Kept so the test can check that every frame names the assembler that built it.
        sources.push_back(source);
    }
    std::vector<Bytes> frames;
    std::vector<AutoFrameBuffer*> sources;
};

// One table row: each chunk is fed in order with one Feed call, and expected lists the frames the
// reader must see, in order.
struct AssemblerCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> expected;
};

// Lets gtest print a failing case by its name and sizes instead of raw byte vectors.
void PrintTo(const AssemblerCase& c, std::ostream* out) {
    *out << c.name << ": " << c.chunks.size() << " chunk(s) in, " << c.expected.size()
         << " frame(s) out";
}

// Builds a frame of length bytes: 0xFE, then 0x11 filler, which is neither a start nor a stop
// byte, then last. With last 0xFF the frame is complete; any other last leaves it open.
Bytes FrameOfLength(int length, uint8_t last) {
    Bytes frame(static_cast<size_t>(length), 0x11);
    frame.front() = 0xFE;
    frame.back() = last;
    return frame;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AssemblerTest : public testing::TestWithParam<AssemblerCase> {};

TEST_P(AssemblerTest, DeliversExactlyTheCompleteFrames) {
    CollectingReader reader;
    AutoFrameBuffer assembler(&reader);
    for (const Bytes& chunk : GetParam().chunks) {
        assembler.Feed(chunk.data(), static_cast<int32_t>(chunk.size()));
    }
    // Compares contents and order, so an extra, missing or merged frame fails here.
    EXPECT_EQ(reader.frames, GetParam().expected);
    for (AutoFrameBuffer* source : reader.sources) {
        EXPECT_EQ(source, &assembler);
    }
}

// 524 bytes from start byte to stop byte, the longest frame the assembler still delivers.
const Bytes kLongest = FrameOfLength(524, 0xFF);
// 0xFE and 523 bytes without a stop byte: the limit is reached, and the stop
// byte that follows belongs to no frame.
const Bytes kTooLong = FrameOfLength(524, 0x22);

// In StartByteRestartsTheFrame the second 0xFE discards 0xFE 0x01, so only 0xFE 0x02 0xFF comes
// out. In TooLong, after the 524 dropped bytes, 0x05 0xFF has no start byte and is dropped as
// well, and the frame from the next 0xFE is delivered whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblerTest,
    testing::Values(AssemblerCase{"NoiseAroundOneFrame",
                                  {{0x12, 0xFE, 0x01, 0x02, 0xFF, 0x34}},
                                  {{0xFE, 0x01, 0x02, 0xFF}}},
                    AssemblerCase{"StartByteRestartsTheFrame",
                                  {{0xFE, 0x01, 0xFE, 0x02, 0xFF}},
                                  {{0xFE, 0x02, 0xFF}}},
                    AssemblerCase{"SplitOverTwoFeeds",
                                  {{0xFE, 0x01}, {0x02, 0xFF}},
                                  {{0xFE, 0x01, 0x02, 0xFF}}},
                    AssemblerCase{"OneByteAtATime",
                                  {{0xFE}, {0x01}, {0x02}, {0xFF}, {0xFE}, {0xFF}},
                                  {{0xFE, 0x01, 0x02, 0xFF}, {0xFE, 0xFF}}},
                    AssemblerCase{"BackToBackFrames",
                                  {{0xFE, 0x01, 0xFF, 0xFE, 0x02, 0xFF}},
                                  {{0xFE, 0x01, 0xFF}, {0xFE, 0x02, 0xFF}}},
                    AssemblerCase{"StopByteWithoutStartIsIgnored", {{0xFF, 0x01, 0xFF}}, {}},
                    AssemblerCase{"LongestFrameIsDelivered", {kLongest}, {kLongest}},
                    AssemblerCase{"LongestFrameInPieces",
                                  {Bytes(kLongest.begin(), kLongest.begin() + 300),
                                   Bytes(kLongest.begin() + 300, kLongest.end())},
                                  {kLongest}},
                    AssemblerCase{"TooLongIsDroppedUntilTheNextStart",
                                  {Concat(kTooLong, {0x05, 0xFF, 0xFE, 0x06, 0xFF})},
                                  {{0xFE, 0x06, 0xFF}}}),
    [](const testing::TestParamInfo<AssemblerCase>& info) { return std::string(info.param.name); });

// Without a reader a complete frame is dropped, and a feed without bytes is
// ignored; neither leaves the assembler out of step for the next frame.
TEST(AutoFrameBuffer, WithoutReaderDropsFramesAndKeepsWorking) {
    const Bytes frame = {0xFE, 0x01, 0xFF};
    AutoFrameBuffer dropping(nullptr);
    dropping.Feed(frame.data(), 3);
    dropping.Feed(nullptr, 5);

    CollectingReader reader;
    AutoFrameBuffer assembler(&reader);
    const Bytes head = {0xFE, 0x02};
    assembler.Feed(head.data(), 2);
    // The empty feed lands mid-frame, and the frame still completes across it with the 0xFE 0x02
    // already buffered.
    assembler.Feed(nullptr, 5);
    const Bytes rest = {0x03, 0xFF};
    assembler.Feed(rest.data(), 2);
    EXPECT_EQ(reader.frames, (std::vector<Bytes>{{0xFE, 0x02, 0x03, 0xFF}}));
}

TEST(AutoFrameBuffer, ResetForgetsAPartialFrame) {
    CollectingReader reader;
    AutoFrameBuffer assembler(&reader);
    const Bytes head = {0xFE, 0x01};
    const Bytes rest = {0x02, 0xFF, 0xFE, 0x03, 0xFF};
    assembler.Feed(head.data(), 2);
    // Drops the buffered 0xFE 0x01, so the following 0x02 0xFF has no start byte and is discarded;
    // only the next frame is delivered.
    assembler.Reset();
    assembler.Feed(rest.data(), 5);
    EXPECT_EQ(reader.frames, (std::vector<Bytes>{{0xFE, 0x03, 0xFF}}));
}

}  // namespace
