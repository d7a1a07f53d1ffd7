/*
 * Checks the UECP frame codec. BuildFrame puts a message between start byte 0xFE and stop byte
 * 0xFF, after two address bytes, a sequence counter and a length byte and before a two-byte CRC,
 * and escapes any 0xFD, 0xFE or 0xFF inside. DecodeFrame reverses this and reports whether the CRC
 * matched. Fixed wire vectors pin the exact bytes, and table cases cover short, truncated and
 * mislabelled frames. Round trips over every counter and a random sweep check that both ends agree
 * and that the decoder stays inside its input, which is always copied to a buffer of exactly the
 * received size.
 */
#include "uecp/uecp_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The version read message; its five bytes make the length byte 0x05 in the vectors below.
const Bytes kVersionRequest = {0x2D, 0x03, 0x52, 0x53, 0x7E};

// Builds the wire bytes for a message at the given counter and address. The output buffer holds
// kMaxStuffedFrameLength bytes, the largest frame BuildFrame can produce, and only the length it
// reports is returned.
Bytes Build(const Bytes& message, uint8_t sequenceCounter, uint16_t address = 0) {
    UECPRequest request;
    std::copy(message.begin(), message.end(), request.message);
    request.length = static_cast<int>(message.size());
    request.address = address;
    uint8_t out[kMaxStuffedFrameLength];
    int length = -1;
    EXPECT_TRUE(BuildFrame(request, sequenceCounter, out, length));
    return Bytes(out, out + length);
}

// Decodes from an allocation of exactly the frame's size, so that the
// sanitizer build catches any read past the received bytes.
std::unique_ptr<FrameData> DecodeExact(const Bytes& wire) {
    // An empty wire still gets a one-byte allocation, so a real pointer is passed, but with length
    // 0.
    auto copy = std::make_unique<uint8_t[]>(std::max<size_t>(wire.size(), 1));
    if (!wire.empty()) {
        std::memcpy(copy.get(), wire.data(), wire.size());
    }
    return DecodeFrame(copy.get(), static_cast<int>(wire.size()));
}

// Copies only the decoded message bytes, without header or CRC, so they can be compared with plain
// byte vectors.
Bytes Message(const FrameData& frame) {
    return Bytes(frame.Data(), frame.Data() + frame.Size());
}

struct BuildCase {
    uint8_t sequenceCounter;
    Bytes wire;
};

// Lets gtest name a failing case by its counter instead of dumping the bytes.
void PrintTo(const BuildCase& c, std::ostream* out) {
    *out << "sequence counter " << static_cast<int>(c.sequenceCounter);
}

class BuildFrameVectors : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildFrameVectors, VersionRequestOnTheWireAndBack) {
    const Bytes wire = Build(kVersionRequest, GetParam().sequenceCounter);
    // Comparing hex dumps rather than vectors makes a mismatch print as two readable byte lists.
    EXPECT_EQ(FormatHexDump(wire.data(), static_cast<int>(wire.size())),
              FormatHexDump(GetParam().wire.data(), static_cast<int>(GetParam().wire.size())));

    // Decoding the frame just built must give back the message, the counter and a good CRC.
    auto decoded = DecodeExact(wire);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(Message(*decoded), kVersionRequest);
    EXPECT_EQ(decoded->sequenceCounter, GetParam().sequenceCounter);
    EXPECT_TRUE(decoded->valid);
}

// Counter 253 is 0xFD itself and goes out as FD 00. With counter 254 sent as FD 01 and CRC byte
// 0xFF sent as FD 02, these vectors cover each escape pair.
INSTANTIATE_TEST_SUITE_P(
    SequenceCounters, BuildFrameVectors,
    testing::Values(
        // CRC 0x5AE4, nothing to stuff.
        BuildCase{1,
                  {0xFE, 0x00, 0x00, 0x01, 0x05, 0x2D, 0x03, 0x52, 0x53, 0x7E, 0x5A, 0xE4, 0xFF}},
        // Counter 0xFE and CRC high byte 0xFF are both stuffed (CRC 0xFF95).
        BuildCase{254,
                  {0xFE, 0x00, 0x00, 0xFD, 0x01, 0x05, 0x2D, 0x03, 0x52, 0x53, 0x7E, 0xFD, 0x02,
                   0x95, 0xFF}},
        BuildCase{
            253,
            {0xFE, 0x00, 0x00, 0xFD, 0x00, 0x05, 0x2D, 0x03, 0x52, 0x53, 0x7E, 0x27, 0x17, 0xFF}},
        // CRC 0xD5FE: its low byte is stuffed.
        BuildCase{
            16,
            {0xFE, 0x00, 0x00, 0x10, 0x05, 0x2D, 0x03, 0x52, 0x53, 0x7E, 0xD5, 0xFD, 0x01, 0xFF}}),
    [](const testing::TestParamInfo<BuildCase>& info) {
        // Names each case by its counter, such as Counter254.
        return "Counter" + std::to_string(info.param.sequenceCounter);
    });

// FormatHexDump writes two uppercase hex digits per byte joined by commas, with no trailing comma,
// and an empty string for zero bytes.
TEST(FormatHexDump, GivesTheLogForm) {
    const Bytes wire = Build(kVersionRequest, 1);
    EXPECT_EQ(FormatHexDump(wire.data(), static_cast<int>(wire.size())),
              "FE,00,00,01,05,2D,03,52,53,7E,5A,E4,FF");
    const uint8_t one = 0x0A;
    EXPECT_EQ(FormatHexDump(&one, 1), "0A");
    EXPECT_EQ(FormatHexDump(&one, 0), "");
}

TEST(UECPCrc16, CheckValues) {
    // An empty input gives CRC 0, and the nine-digit string gives the fixed reference value
    // 0xD64E.
    EXPECT_EQ(UECPCrc16(nullptr, 0), 0x0000);
    const char* digits = "123456789";
    EXPECT_EQ(UECPCrc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xD64E);
    // The CRC covers the address, counter, length and message but not the start byte; 0x5AE4 is
    // the value the counter-1 vector carries before its stop byte.
    const Bytes versionRequestHeader = {0x00, 0x00, 0x01, 0x05, 0x2D, 0x03, 0x52, 0x53, 0x7E};
    EXPECT_EQ(UECPCrc16(versionRequestHeader.data(), 9), 0x5AE4);
}

// message is what decoding must return even when valid is false, because the decoder hands back a
// frame for every input.
struct DecodeCase {
    const char* name;
    Bytes wire;
    Bytes message;
    bool valid;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name << ": " << c.wire.size() << "-byte wire, CRC " << (c.valid ? "good" : "bad");
}

class DecodeFrameCases : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFrameCases, MessageAndVerdict) {
    auto decoded = DecodeExact(GetParam().wire);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(Message(*decoded), GetParam().message);
    EXPECT_EQ(decoded->valid, GetParam().valid);
}

// Frames of seven bytes or fewer fail, while the eight-byte empty-message frame decodes. That
// makes the shortest accepted frame start, two address bytes, counter, length, two CRC bytes and
// stop. When the length byte claims more than the frame carries, the carried bytes are returned
// and the frame is invalid, even where the CRC bytes match those of the good acknowledgement.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeFrameCases,
    testing::Values(
        DecodeCase{"PositiveAck",
                   {0xFE, 0x00, 0x00, 0x01, 0x02, 0x18, 0x00, 0x63, 0xE1, 0xFF},
                   {0x18, 0x00},
                   true},
        DecodeCase{"AckWithUncheckedCrc",
                   {0xFE, 0x00, 0x00, 0x01, 0x02, 0x18, 0x00, 0x52, 0x53, 0xFF},
                   {0x18, 0x00},
                   true},
        DecodeCase{"AckWithWrongCrc",
                   {0xFE, 0x00, 0x00, 0x01, 0x02, 0x18, 0x00, 0x63, 0xE2, 0xFF},
                   {0x18, 0x00},
                   false},
        // MFL smaller than the frame: MFL bytes are kept, the CRC covers what arrived.
        DecodeCase{"ShortMflCrcOverReceivedBytes",
                   {0xFE, 0x00, 0x00, 0x01, 0x01, 0x18, 0x00, 0x3A, 0xB1, 0xFF},
                   {0x18},
                   true},
        // From here on the frames lack bytes that the layout needs.
        DecodeCase{"BareStartAndStop", {0xFE, 0xFF}, {}, false}, DecodeCase{"Empty", {}, {}, false},
        DecodeCase{"StartOnly", {0xFE}, {}, false},
        DecodeCase{"SevenBytes", {0xFE, 0x00, 0x00, 0x01, 0x00, 0x52, 0xFF}, {}, false},
        DecodeCase{"SevenBytesWithRsWhereTheCrcWouldBe",
                   {0xFE, 0x00, 0x00, 0x00, 0x52, 0x53, 0xFF},
                   {},
                   false},
        // Twelve bytes on the wire, seven after unstuffing.
        DecodeCase{"ShortOnlyAfterUnstuffing",
                   {0xFE, 0xFD, 0x00, 0xFD, 0x00, 0xFD, 0x00, 0xFD, 0x00, 0xFD, 0x00, 0xFF},
                   {},
                   false},
        DecodeCase{"MflClaimsMoreThanCarried",
                   {0xFE, 0x00, 0x00, 0x01, 0x20, 0x18, 0x00, 0x52, 0x53, 0xFF},
                   {0x18, 0x00},
                   false},
        DecodeCase{"MflClaimsOneMore",
                   {0xFE, 0x00, 0x00, 0x01, 0x03, 0x18, 0x00, 0x63, 0xE1, 0xFF},
                   {0x18, 0x00},
                   false},
        DecodeCase{
            "EmptyMessageWithGoodCrc", {0xFE, 0x00, 0x00, 0x01, 0x00, 0x52, 0x53, 0xFF}, {}, true}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// FD 01 becomes FE, FD 00 becomes FD and FD 02 becomes FF, while an escape with any other partner
// is kept as both bytes. The last byte is taken as the stop byte whatever its value, so an FD just
// before it is left alone.
TEST(UnstuffFrame, EscapesInsideTheFrame) {
    struct Case {
        Bytes wire;
        Bytes unstuffed;
    };
    const Case cases[] = {
        {{0xFE, 0xFD, 0x05, 0xFF}, {0xFE, 0xFD, 0x05, 0xFF}},
        {{0xFE, 0xFD, 0x01, 0xFF}, {0xFE, 0xFE, 0xFF}},
        {{0xFE, 0xFD, 0x00, 0xFD, 0x02, 0xFF}, {0xFE, 0xFD, 0xFF, 0xFF}},
        // The stop byte is never the partner of an escape.
        {{0xFE, 0x01, 0xFD, 0x02}, {0xFE, 0x01, 0xFD, 0x02}},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        int length = -1;
        UnstuffFrame(c.wire.data(), static_cast<int>(c.wire.size()), out, length);
        EXPECT_EQ(Bytes(out, out + length), c.unstuffed)
            << FormatHexDump(c.wire.data(), static_cast<int>(c.wire.size()));
    }
}

TEST(BuildFrame, EveryCounterAndAddressSurvivesTheRoundTrip) {
    Bytes message;
    // Every message byte is 0xFD, 0xFE or 0xFF, so each one is escaped and the frame reaches its
    // largest size: 255 message bytes take 510 bytes on the wire.
    for (int i = 0; i < 255; ++i) {
        message.push_back(static_cast<uint8_t>(0xFD + i % 3));
    }
    for (int counter = 0; counter < 256; ++counter) {
        // Multiplying by 257 puts the counter in both address bytes; for example counter 0xFE
        // gives address 0xFEFE, so the address needs stuffing at every counter where the counter
        // does.
        const uint16_t address = static_cast<uint16_t>(counter * 257);
        const Bytes wire = Build(message, static_cast<uint8_t>(counter), address);
        ASSERT_LE(wire.size(), static_cast<size_t>(kMaxStuffedFrameLength));
        // After stuffing, the start and stop bytes may appear only at the two ends.
        ASSERT_EQ(std::count(wire.begin(), wire.end(), kFrameStart), 1);
        ASSERT_EQ(std::count(wire.begin(), wire.end(), kFrameStop), 1);
        ASSERT_EQ(wire.front(), kFrameStart);
        ASSERT_EQ(wire.back(), kFrameStop);
        auto decoded = DecodeExact(wire);
        ASSERT_TRUE(decoded->valid) << "counter " << counter;
        ASSERT_EQ(decoded->sequenceCounter, counter);
        ASSERT_EQ(Message(*decoded), message);
    }
}

TEST(BuildFrame, RefusesMessagesTheFormatCannotCarry) {
    UECPRequest request;
    uint8_t out[kMaxStuffedFrameLength];
    // -1 and 256 lie just outside the 0 to 255 lengths that one length byte can carry, and a
    // refusal also sets outLength to 0.
    for (int length : {-1, 256}) {
        request.length = length;
        int outLength = -1;
        EXPECT_FALSE(BuildFrame(request, 1, out, outLength));
        EXPECT_EQ(outLength, 0);
    }
}

// Arbitrary bytes, rich in start, stop and escape bytes, of every length up to
// past the longest frame: the decoder must stay inside them (checked by the
// sanitizer build) and never hand back nothing.
TEST(DecodeFrame, ArbitraryBytesStayWithinBounds) {
    // A fixed seed gives the same byte sequence on every run.
    std::mt19937 random(20240611);
    const uint8_t alphabet[] = {0xFD, 0xFE, 0xFF, 0x00, 0x01, 0x02, 0x52, 0x53, 0x18, 0x7E};
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to kMaxStuffedFrameLength + 7.
        const int length = static_cast<int>(random() % (kMaxStuffedFrameLength + 8));
        Bytes wire(static_cast<size_t>(length));
        for (uint8_t& byte : wire) {
            // Half the bytes come from the alphabet of framing, escape and header values, and the
            // rest are uniform random bytes.
            byte = (random() & 1) ? alphabet[random() % sizeof alphabet]
                                  : static_cast<uint8_t>(random());
        }
        // Half the inputs of two or more bytes get a start byte and a stop byte at the ends, so
        // the sweep also covers framed input.
        if (length > 1 && (random() & 1)) {
            wire.front() = kFrameStart;
            wire.back() = kFrameStop;
        }
        auto decoded = DecodeExact(wire);
        ASSERT_NE(decoded, nullptr);
        // However the length byte reads, no decode returns more than 255 message bytes.
        ASSERT_LE(decoded->Size(), 255);
    }
}

}  // namespace
