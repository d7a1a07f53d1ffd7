/*
 * Checks ByteBuffer sizing and FrameData construction. Resize to zero or less releases the array,
 * growing keeps the old bytes and zero-fills the rest, and shrinking keeps the leading bytes.
 * FrameData copies the given bytes, or zero-fills when given none, and starts out not valid.
 */
#include "io/byte_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "io/frame_data.h"

namespace {

// Copies Size bytes from Data so that buffers compare as plain vectors.
std::vector<uint8_t> Contents(const ByteBuffer& buffer) {
    return {buffer.Data(), buffer.Data() + buffer.Size()};
}

TEST(ByteBuffer, NegativeOrZeroSizeFreesTheArray) {
    for (int32_t size : {0, -5}) {
        ByteBuffer buffer(4);
        buffer.Resize(size);
        EXPECT_EQ(buffer.Size(), 0);
        EXPECT_EQ(buffer.Data(), nullptr);
    }
}

TEST(ByteBuffer, GrowingKeepsContentAndZeroFillsShrinkingKeepsHead) {
    ByteBuffer buffer(3);
    buffer.Data()[0] = 1;
    buffer.Data()[1] = 2;
    buffer.Data()[2] = 3;
    buffer.Resize(5);
    EXPECT_EQ(Contents(buffer), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
    buffer.Resize(2);
    EXPECT_EQ(Contents(buffer), (std::vector<uint8_t>{1, 2}));
}

TEST(FrameData, CopiesTheBytesOrZeroFillsWithoutThem) {
    const uint8_t bytes[] = {0x18, 0x00, 0x7E};
    FrameData copied(bytes, 3);
    EXPECT_EQ(Contents(copied), (std::vector<uint8_t>{0x18, 0x00, 0x7E}));
    EXPECT_FALSE(copied.valid);

    FrameData zeros(nullptr, 4);
    EXPECT_EQ(Contents(zeros), (std::vector<uint8_t>(4, 0)));
}

}  // namespace
