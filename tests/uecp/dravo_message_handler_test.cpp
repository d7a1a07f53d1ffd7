// The device operations against a device played by the test on the master side of
// a real pseudo-terminal: the exact message of each command, the answer-length
// checks, and the acknowledgement wait that some commands switch off.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "tests/uecp/handler_test_support.h"
#include "tests/uecp/pty_device.h"
#include "uecp/dravo_message_handler.h"

namespace {

// Builds a firmware reply: 0x2D, a length byte counting the payload plus three, 0x52, 0x53, the
// command and then the payload. "V2.14" gives 10 bytes with a length byte of 8, the size the
// handler accepts for a version.
std::vector<uint8_t> FirmwareAnswer(uint8_t command, const std::string& payload) {
    std::vector<uint8_t> answer(payload.size() + 5);
    answer[0] = 0x2D;
    answer[1] = static_cast<uint8_t>(payload.size() + 3);
    answer[2] = 0x52;
    answer[3] = 0x53;
    answer[4] = command;
    std::copy(payload.begin(), payload.end(), answer.begin() + 5);
    return answer;
}

// A firmware that acknowledges every request and answers the reading commands.
// The test changes its answers between requests while the device thread reads them.
class FirmwareDevice {
public:
    // Replaces the reply for one command; the lock keeps the responder from reading the map while
    // it changes.
    void SetAnswer(uint8_t command, std::vector<uint8_t> answer) {
        std::lock_guard<std::mutex> lock(mutex);
        answers[command] = std::move(answer);
    }

    // Codes apply to the acknowledgements of later requests; a command with no code set gets 0.
    void SetAckCode(uint8_t command, uint8_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        ackCodes[command] = code;
    }

    PtyDevice::Responder Responder() {
        return [this](const ReceivedFrame& frame, PtyDevice& d) {
            // A frame that does not look like a request, being shorter than 5 bytes or not
            // starting with 0x2D, gets no reply at all.
            if (frame.message.size() < 5 || frame.message[0] != 0x2D) {
                return;
            }
            const uint8_t command = frame.message[4];
            // The StartFirmwareUpdate command (0xEF in the messages below) gets no
            // acknowledgement, so its success shows the handler does not wait for one.
            if (command == 0xEF) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            const auto code = ackCodes.find(command);
            // The acknowledgement goes out before any answer, and the lock is held across both so
            // that a SetAnswer cannot land between them.
            d.SendAck(code == ackCodes.end() ? 0 : code->second);
            const auto answer = answers.find(command);
            if (answer != answers.end()) {
                d.Send(answer->second);
            }
        };
    }

private:
    std::mutex mutex;
    // The defaults give each reading command a reply of the length the handler expects; the two
    // bytes 0x12 and 0x34 come back as the word 0x1234.
    std::map<uint8_t, std::vector<uint8_t>> answers{
        {0x7E, FirmwareAnswer(0x7E, "V2.14")},
        {0x7B, FirmwareAnswer(0x7B, "K42 Basic ")},
        {0x7F, FirmwareAnswer(0x7F, "TK-0001234")},
        {0xB1, FirmwareAnswer(0xB1, "\x12\x34")},
    };
    std::map<uint8_t, uint8_t> ackCodes;
};

class DravoOverPty : public ::testing::Test {
protected:
    // The responder captures firmware by pointer; firmware is declared before device, so it is
    // destroyed after the device that calls it.
    void SetUp() override { device.SetResponder(firmware.Responder()); }

    void OpenWithTimeout(uint32_t readTimeoutMs) {
        handler.SetSerialParameters(SerialParams(device.ComPort(), readTimeoutMs));
        // ASSERT here returns only from this helper; the calling test goes on even after a failed
        // open.
        ASSERT_EQ(handler.Open(), IDS_ERR_OK);
    }

    FirmwareDevice firmware;
    PtyDevice device{kTestComPort};
    Dravo_UECPMessageHandler handler;
};

std::vector<uint8_t> Concat(std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// std::iota counts up from first in uint8_t, so 64 bytes starting at 0xC0 end exactly at 0xFF.
std::vector<uint8_t> Sequence(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST_F(DravoOverPty, EachCommandSendsItsExactMessage) {
    const std::vector<uint8_t> block = Sequence(64, 0xC0);  // crosses FD, FE and FF
    // The record holds 0xF0 to 0xFD, the same bytes as Sequence(14, 0xF0) in its expected message.
    ByteBuffer record(14);
    for (int i = 0; i < 14; ++i) {
        record.Data()[i] = static_cast<uint8_t>(0xF0 + i);
    }
    std::string text;
    uint16_t word = 0;

    struct Case {
        const char* name;
        std::function<int()> call;
        std::vector<uint8_t> message;
        // The expected address field; commands that take no address from the caller expect 0.
        uint16_t address;
    };
    // Each message is the message part of the one frame the device receives. WriteRecord's length
    // byte 0x11 is 14 data bytes plus three, while WriteDataBlock keeps 0x03 and follows 0x50 with
    // the segment, the offset, the byte count and then the data.
    const std::vector<Case> cases{
        {"ReadFirmwareVersion",
         [&] { return handler.ReadFirmwareVersion(text, 0x1234); },
         {0x2D, 0x03, 0x52, 0x53, 0x7E},
         0x1234},
        {"ReadTypeString",
         [&] { return handler.ReadTypeString(text, 7); },
         {0x2D, 0x03, 0x52, 0x53, 0x7B},
         7},
        {"ReadIdentification",
         [&] { return handler.ReadIdentification(text, 0xFEFF); },
         {0x2D, 0x03, 0x52, 0x53, 0x7F},
         0xFEFF},
        {"ReadWord", [&] { return handler.ReadWord(word, 7); }, {0x2D, 0x03, 0x52, 0x53, 0xB1}, 7},
        {"WriteRecord", [&] { return handler.WriteRecord(record, 7); },
         Concat({0x2D, 0x11, 0x52, 0x53, 0xB2}, Sequence(14, 0xF0)), 7},
        {"StartFirmwareUpdate",
         [&] { return handler.StartFirmwareUpdate(); },
         {0x2D, 0x03, 0x52, 0x53, 0xEF},
         0},
        {"EraseFlash(2)",
         [&] { return handler.EraseFlash(2); },
         {0x2D, 0x03, 0x52, 0x53, 0x51, 0x02},
         0},
        {"WriteDataBlock 64 bytes at 8000:0040",
         [&] { return handler.WriteDataBlock(64, block.data(), 0x8000, 0x0040); },
         Concat({0x2D, 0x03, 0x52, 0x53, 0x50, 0x80, 0x00, 0x00, 0x40, 0x40}, block), 0},
        {"WriteDataBlock 0 bytes at F000:FFC0",
         [&] { return handler.WriteDataBlock(0, nullptr, 0xF000, 0xFFC0); },
         {0x2D, 0x03, 0x52, 0x53, 0x50, 0xF0, 0x00, 0xFF, 0xC0, 0x00},
         0},
        {"FinishFlashProgramming",
         [&] { return handler.FinishFlashProgramming(); },
         {0x2D, 0x03, 0x52, 0x53, 0x53},
         0},
    };

    OpenWithTimeout(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so each check sees only the frame of its own call.
        device.ClearFrames();
        EXPECT_EQ(c.call(), IDS_ERR_OK);
        ASSERT_TRUE(device.WaitForFrames(1, 5000));
        const std::vector<ReceivedFrame> frames = device.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].crcOk);
        EXPECT_EQ(frames[0].address, c.address);
        EXPECT_EQ(frames[0].message, c.message);
    }
    // StartFirmwareUpdate turns the acknowledgement wait off only for itself, so the wait is on
    // again after the loop.
    EXPECT_TRUE(handler.AwaitAck());
}

TEST_F(DravoOverPty, ReadingCommandsCopyTheirPayload) {
    OpenWithTimeout(2000);
    std::string version, typeString, identification;
    uint16_t word = 0;
    EXPECT_EQ(handler.ReadFirmwareVersion(version, 0), IDS_ERR_OK);
    EXPECT_EQ(version, "V2.14");
    EXPECT_EQ(handler.ReadTypeString(typeString, 0), IDS_ERR_OK);
    EXPECT_EQ(typeString, "K42 Basic ");
    EXPECT_EQ(handler.ReadIdentification(identification, 0), IDS_ERR_OK);
    EXPECT_EQ(identification, "TK-0001234");
    EXPECT_EQ(handler.ReadWord(word, 0), IDS_ERR_OK);
    // The device sent 0x12 and then 0x34, so the word is built with the first byte high.
    EXPECT_EQ(word, 0x1234);

    // Bytes are taken as they are, zero and high bytes included.
    firmware.SetAnswer(0x7E, FirmwareAnswer(0x7E, std::string("\x00\xFF\xFE\xFDz", 5)));
    // The explicit length of 5 keeps the leading zero byte in both strings.
    EXPECT_EQ(handler.ReadFirmwareVersion(version, 0), IDS_ERR_OK);
    EXPECT_EQ(version, std::string("\x00\xFF\xFE\xFDz", 5));
}

TEST_F(DravoOverPty, AnswersOfTheWrongLengthLeaveTheOutputUnchanged) {
    OpenWithTimeout(2000);
    struct Case {
        const char* name;
        uint8_t command;
        std::string payload;
        std::function<int(std::string&)> call;
    };
    uint16_t word = 0xBEEF;
    // Each name gives the whole reply's length: "V2.1" makes 9 bytes and "V2.145" 11, either side
    // of the accepted 10; the type string and identification are accepted at 15 bytes, the word at
    // 7.
    const std::vector<Case> cases{
        {"version, 9 bytes", 0x7E, "V2.1",
         [&](std::string& s) { return handler.ReadFirmwareVersion(s, 0); }},
        {"version, 11 bytes", 0x7E, "V2.145",
         [&](std::string& s) { return handler.ReadFirmwareVersion(s, 0); }},
        {"type string, 14 bytes", 0x7B, "K42 Basic",
         [&](std::string& s) { return handler.ReadTypeString(s, 0); }},
        {"identification, 16 bytes", 0x7F, "TK-00012345",
         [&](std::string& s) { return handler.ReadIdentification(s, 0); }},
        {"word, 8 bytes", 0xB1, "abc", [&](std::string&) { return handler.ReadWord(word, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the default for this test only, since each test gets a fresh fixture and so a
        // fresh firmware.
        firmware.SetAnswer(c.command, FirmwareAnswer(c.command, c.payload));
        std::string output = "unchanged";
        EXPECT_EQ(c.call(output), IDS_ERR_UNEXPECTED_SIZE);
        // The word case ignores output; the check after the loop covers it instead.
        EXPECT_EQ(output, "unchanged");
    }
    EXPECT_EQ(word, 0xBEEF);
}

TEST_F(DravoOverPty, BiosProbeTakesOnlyTheBootLoaderAnswerWithoutWaitingForAnAck) {
    // This device sends an ordinary version reply first and then a 7-byte boot-loader reply
    // starting with 0x7E; only the latter's text is taken, and no acknowledgement is ever sent.
    device.SetResponder([](const ReceivedFrame&, PtyDevice& d) {
        d.Send(FirmwareAnswer(0x7E, "V2.14"));
        d.Send({0x7E, 'x', 'B', '1', '.', '3', 'y'});
    });
    OpenWithTimeout(2000);
    std::string version = "old";
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_OK);
    EXPECT_EQ(version, "B1.3");
    EXPECT_TRUE(handler.AwaitAck());

    // One byte shorter than the accepted reply, so it is refused and version is left as it was.
    device.SetResponder([](const ReceivedFrame&, PtyDevice& d) {
        d.Send({0x7E, 'B', '1', '.', '3', 'y'});
    });
    version = "old";
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_UNEXPECTED_SIZE);
    EXPECT_EQ(version, "old");
    EXPECT_TRUE(handler.AwaitAck());
    const std::vector<ReceivedFrame> frames = device.Frames();
    // One frame per probe, each the plain version request at address 0.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].message, (std::vector<uint8_t>{0x2D, 0x03, 0x52, 0x53, 0x7E}));
    EXPECT_EQ(frames[0].address, 0);
}

TEST_F(DravoOverPty, TheAckWaitSwitchedOffForOneCommandComesBackOnEveryPath) {
    // A silent device: nothing acknowledges or answers, and the 200 ms read time-out keeps the
    // failing probes short.
    device.SetResponder(nullptr);
    OpenWithTimeout(200);
    std::string version;

    // A silent boot loader: the probe fails, and the ack wait is on again.
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_READ_TIMEOUT);
    EXPECT_TRUE(handler.AwaitAck());

    // The start command succeeds once written, although nothing acknowledges it.
    EXPECT_EQ(handler.StartFirmwareUpdate(), IDS_ERR_OK);
    EXPECT_TRUE(handler.AwaitAck());

    // A setting of the caller's own is kept too.
    handler.SetAwaitAck(false);
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_READ_TIMEOUT);
    EXPECT_FALSE(handler.AwaitAck());
    EXPECT_EQ(handler.StartFirmwareUpdate(), IDS_ERR_OK);
    EXPECT_FALSE(handler.AwaitAck());

    // A closed line fails at once, and still restores it.
    handler.SetAwaitAck(true);
    // After Close both calls fail before sending anything, yet the wait is still set back to the
    // value it had before.
    handler.Close();
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(handler.StartFirmwareUpdate(), IDS_ERR_DEVICE_NOT_OPEN);
    EXPECT_TRUE(handler.AwaitAck());
}

TEST_F(DravoOverPty, ParametersThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    OpenWithTimeout(2000);
    ByteBuffer shortRecord(13);
    ByteBuffer longRecord(15);
    // 246 bytes is one more than the largest block accepted; a 245-byte block goes through below.
    const std::vector<uint8_t> tooLong(246, 0x55);
    // Only a record of exactly 14 bytes is accepted.
    EXPECT_EQ(handler.WriteRecord(shortRecord, 0), IDS_ERR_INVALID_PARAMETER);
    EXPECT_EQ(handler.WriteRecord(longRecord, 0), IDS_ERR_INVALID_PARAMETER);
    EXPECT_EQ(handler.WriteDataBlock(246, tooLong.data(), 0x8000, 0), IDS_ERR_INVALID_PARAMETER);
    // A nonzero count with no data is refused as well.
    EXPECT_EQ(handler.WriteDataBlock(1, nullptr, 0x8000, 0), IDS_ERR_INVALID_PARAMETER);

    // Nothing went out and the counter did not move: the next frame is the first.
    EXPECT_EQ(handler.WriteDataBlock(245, tooLong.data(), 0x8000, 0), IDS_ERR_OK);
    ASSERT_TRUE(device.WaitForFrames(1, 5000));
    const std::vector<ReceivedFrame> frames = device.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // A counter of 0 shows that the refused calls sent nothing and took no sequence number.
    EXPECT_EQ(frames[0].sequenceCounter, 0);
    // Ten header bytes plus 245 data bytes make the 255-byte message.
    EXPECT_EQ(frames[0].message.size(), 255u);
}

TEST_F(DravoOverPty, DeviceInfoReadsIdentificationVersionAndTypeAndStopsAtTheFirstFailure) {
    OpenWithTimeout(2000);
    DeviceInfo info;
    EXPECT_EQ(handler.ReadDeviceInfo(info, 3), IDS_ERR_OK);
    EXPECT_EQ(info.identification, "TK-0001234");
    EXPECT_EQ(info.firmwareVersion, "V2.14");
    EXPECT_EQ(info.typeName, "K42 Basic ");
    // The type string "K42 Basic " maps to these codes, as the table test below also checks.
    EXPECT_EQ(info.deviceType, 6);
    EXPECT_EQ(info.typeCode, 13);
    EXPECT_EQ(info.family, 2);
    std::vector<ReceivedFrame> frames = device.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].message[4], 0x7F);
    EXPECT_EQ(frames[1].message[4], 0x7E);
    EXPECT_EQ(frames[2].message[4], 0x7B);
    // The caller's address reaches the type-string request.
    EXPECT_EQ(frames[2].address, 3);

    device.ClearFrames();
    // The version request is refused with code 3, so the type string is never asked for and
    // typeName stays empty.
    firmware.SetAckCode(0x7E, 3);
    DeviceInfo refused;
    EXPECT_EQ(handler.ReadDeviceInfo(refused, 3), IDS_ERR_NACK_3);
    frames = device.Frames();
    // Only identification and version were requested.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].message[4], 0x7E);
    EXPECT_EQ(refused.typeName, "");
}

TEST(DeviceTypeTable, OnlyTheExactTypeStringsAreKnown) {
    struct Case {
        std::string typeString;
        int deviceType;
        int typeCode;
        int family;
        std::string typeName;
    };
    // Matching is exact: case, trailing spaces and length all count, and a NUL in place of the
    // last space makes the ten-byte string unknown.
    const std::vector<Case> cases{
        {"K41 Basic ", 5, 12, 2, "K41 Basic "},
        {"K42 Basic ", 6, 13, 2, "K42 Basic "},
        {"K43 DSP   ", 7, 14, 2, "K43 DSP   "},
        {"k42 basic ", 0, 0, 0, "Unknown Device"},
        {"K42 Basic", 0, 0, 0, "Unknown Device"},
        {"K43 DSP  ", 0, 0, 0, "Unknown Device"},
        {"K43 DSP", 0, 0, 0, "Unknown Device"},
        {std::string("K41 Basic\0", 10), 0, 0, 0, "Unknown Device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeString);
        DeviceInfo info;
        // Preset so the cases show that an unknown string resets family to 0 rather than leaving
        // it as it was.
        info.family = 9;
        Dravo_UECPMessageHandler::ApplyTypeString(info, c.typeString);
        EXPECT_EQ(info.deviceType, c.deviceType);
        EXPECT_EQ(info.typeCode, c.typeCode);
        EXPECT_EQ(info.family, c.family);
        EXPECT_EQ(info.typeName, c.typeName);
    }
}

}  // namespace
