// The device handler against the simulated encoder, over a real pseudo-terminal
// reached through a COM number, and once over TCP.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "tests/support/devsim_process.h"
#include "tests/uecp/handler_test_support.h"
#include "tests/uecp/pty_device.h"
#include "uecp/dravo_message_handler.h"

namespace {

// The boot loader's rate; it answers only here, while the firmware answers at the rate the
// simulator was started with.
constexpr uint32_t kBiosRate = 115200;
constexpr uint32_t kGenerousTimeoutMs = 3000;
// Long enough for a whole exchange at 1200 baud, paced; used where nothing must come.
constexpr uint32_t kShortTimeoutMs = 500;

class HandlerOnDevsim : public ::testing::Test {
protected:
    // Must run before OpenAt. It starts the simulator on a pseudo-terminal and maps kTestComPort
    // to that device path, so the handler reaches it by COM number alone.
    void StartDevsim(const std::vector<std::string>& options) {
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
        ASSERT_TRUE(ports.Map(kTestComPort, devsim.DevicePath()));
    }

    void OpenAt(uint32_t baudRate, uint32_t readTimeoutMs) {
        handler.SetSerialParameters(SerialParams(kTestComPort, readTimeoutMs, baudRate));
        ASSERT_EQ(handler.Open(), IDS_ERR_OK);
    }

    // Returns the messages the simulator logged, in arrival order, and requires each to have a
    // good CRC and address 0.
    std::vector<std::vector<uint8_t>> ReceivedMessageBytes() const {
        std::vector<std::vector<uint8_t>> messages;
        for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
            EXPECT_TRUE(m.crcOk);
            EXPECT_EQ(m.address, 0);
            messages.push_back(m.message);
        }
        return messages;
    }

    // Members are destroyed in reverse order, so the handler and the port mapping go before the
    // simulator.
    DevsimProcess devsim;
    PortMap ports;
    Dravo_UECPMessageHandler handler;
};

class FirmwareRate : public HandlerOnDevsim, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FirmwareRate, VersionIsReadAtTheFirmwareRateAndNothingComesAtAnotherRate) {
    const uint32_t rate = GetParam();
    StartDevsim({"--rate", std::to_string(rate), "--pace", "--firmware-version", "V3.07"});

    OpenAt(rate, kGenerousTimeoutMs);
    std::string version;
    EXPECT_EQ(handler.ReadFirmwareVersion(version, 0), IDS_ERR_OK);
    EXPECT_EQ(version, "V3.07");
    handler.Close();

    // Any other rate serves as the wrong one; 9600 cannot be its own wrong rate, so it gets 19200.
    const uint32_t wrongRate = rate == 9600 ? 19200 : 9600;
    OpenAt(wrongRate, kShortTimeoutMs);
    // The marker value shows that a timed-out read leaves the output string untouched.
    version = "none";
    EXPECT_EQ(handler.ReadFirmwareVersion(version, 0), IDS_ERR_READ_TIMEOUT);
    EXPECT_EQ(version, "none");
    handler.Close();
    // Waiting up to five seconds for a simulator log line starting with IGNORED confirms that the
    // wrong-rate request reached the simulator and went unanswered.
    EXPECT_TRUE(devsim.WaitForLogLine(
        [](const std::string& line) { return line.rfind("IGNORED", 0) == 0; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(EachRate, FirmwareRate,
                         ::testing::Values(9600u, 2400u, 38400u, 19200u, 4800u, 1200u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Baud" + std::to_string(info.param);
                         });

TEST_F(HandlerOnDevsim, BootLoaderAnswersTheProbeAt115200Only) {
    StartDevsim({"--start-in-bios", "--pace", "--bios-version", "B1.3"});

    // At 9600 the probe times out, and then the same simulator answers at kBiosRate.
    OpenAt(9600, kShortTimeoutMs);
    std::string version = "none";
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_READ_TIMEOUT);
    handler.Close();

    OpenAt(kBiosRate, kGenerousTimeoutMs);
    EXPECT_EQ(handler.ReadBiosVersion(version), IDS_ERR_OK);
    EXPECT_EQ(version, "B1.3");
    EXPECT_TRUE(handler.AwaitAck());
}

TEST_F(HandlerOnDevsim, FirmwareCommandsArriveAsSentAndTheirAnswersAreRead) {
    StartDevsim({"--type", "K43 DSP   ", "--identification", "ID-0000042", "--word", "0xBEEF",
                 "--firmware-version", "V2.14"});
    OpenAt(9600, kGenerousTimeoutMs);

    DeviceInfo info;
    EXPECT_EQ(handler.ReadDeviceInfo(info, 0), IDS_ERR_OK);
    EXPECT_EQ(info.identification, "ID-0000042");
    EXPECT_EQ(info.firmwareVersion, "V2.14");
    EXPECT_EQ(info.typeName, "K43 DSP   ");
    EXPECT_EQ(info.deviceType, 7);
    EXPECT_EQ(info.typeCode, 14);
    EXPECT_EQ(info.family, 2);
    uint16_t word = 0;
    EXPECT_EQ(handler.ReadWord(word, 0), IDS_ERR_OK);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(handler.StartFirmwareUpdate(), IDS_ERR_OK);
    handler.Close();

    // Five messages in the order the three handler calls sent them; all share their first four
    // bytes and differ only in the last.
    const std::vector<std::vector<uint8_t>> expected{
        {0x2D, 0x03, 0x52, 0x53, 0x7F}, {0x2D, 0x03, 0x52, 0x53, 0x7E},
        {0x2D, 0x03, 0x52, 0x53, 0x7B}, {0x2D, 0x03, 0x52, 0x53, 0xB1},
        {0x2D, 0x03, 0x52, 0x53, 0xEF},
    };
    // Waiting for the simulator's line starting with MODE bios, before comparing, gives the start
    // command's message time to be logged.
    ASSERT_TRUE(devsim.WaitForLogLine(
        [](const std::string& line) { return line.rfind("MODE bios", 0) == 0; }, 10000));
    EXPECT_EQ(ReceivedMessageBytes(), expected);

    // The start command has sent the device into its boot loader.
    OpenAt(kBiosRate, kGenerousTimeoutMs);
    std::string bios;
    EXPECT_EQ(handler.ReadBiosVersion(bios), IDS_ERR_OK);
}

TEST_F(HandlerOnDevsim, FlashCommandsArriveAsSentAndTheBlockLandsAtSegmentTimes16PlusOffset) {
    StartDevsim({"--start-in-bios"});
    OpenAt(kBiosRate, kGenerousTimeoutMs);
    std::vector<uint8_t> block(64);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(0xC0 + i);  // crosses FD, FE and FF
    }
    EXPECT_EQ(handler.EraseFlash(2), IDS_ERR_OK);
    // After command byte 0x50, segment 0x8000 and offset 0x0040 go out big-endian, followed by
    // length 0x40 and the 64 data bytes. The simulator stores the block at 0x8000 * 16 + 0x40 =
    // 0x80040.
    EXPECT_EQ(handler.WriteDataBlock(64, block.data(), 0x8000, 0x0040), IDS_ERR_OK);
    EXPECT_EQ(handler.FinishFlashProgramming(), IDS_ERR_OK);
    handler.Close();

    std::vector<uint8_t> blockMessage{0x2D, 0x03, 0x52, 0x53, 0x50, 0x80, 0x00, 0x00, 0x40, 0x40};
    blockMessage.insert(blockMessage.end(), block.begin(), block.end());
    const std::vector<std::vector<uint8_t>> expected{
        {0x2D, 0x03, 0x52, 0x53, 0x51, 0x02},
        blockMessage,
        {0x2D, 0x03, 0x52, 0x53, 0x53},
    };
    EXPECT_EQ(ReceivedMessageBytes(), expected);

    // The flash dump is read only after the simulator has stopped.
    devsim.Stop();
    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    // The dump must reach at least to the block's end, 0x80040 + 64.
    ASSERT_GE(flash.size(), 0x80040u + 64u);
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x80040, flash.begin() + 0x80040 + 64), block);
}

TEST_F(HandlerOnDevsim, RefusalsOfTheDeviceComeBackAsTheirResultCodes) {
    StartDevsim({"--start-in-bios", "--nack", "0:17:1", "--refuse-erase", "1:9"});
    OpenAt(kBiosRate, kGenerousTimeoutMs);
    const std::vector<uint8_t> block(64, 0xAA);
    // The erase comes back as IDS_ERR_NACK_9 and the first block write as result 31. The identical
    // second write is accepted, so the refusal applies only once.
    EXPECT_EQ(handler.EraseFlash(1), IDS_ERR_NACK_9);
    EXPECT_EQ(handler.WriteDataBlock(64, block.data(), 0x8000, 0), 31);
    EXPECT_EQ(handler.WriteDataBlock(64, block.data(), 0x8000, 0), IDS_ERR_OK);
}

// The simulator listens on the loopback port that TcpPort reports. The handler takes TCP
// parameters instead of a serial port and reads the version as over the serial line.
TEST(HandlerOnDevsimOverTcp, VersionIsReadOverLoopback) {
    DevsimProcess devsim;
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Tcp, {"--firmware-version", "V4.01"}))
        << devsim.Error();
    TcpConnectionParameters p;
    p.SetHost("127.0.0.1");
    p.port = static_cast<uint16_t>(devsim.TcpPort());
    p.readTimeoutMs = kGenerousTimeoutMs;
    Dravo_UECPMessageHandler handler;
    handler.SetTcpParameters(p);
    ASSERT_EQ(handler.Open(), IDS_ERR_OK);
    std::string version;
    EXPECT_EQ(handler.ReadFirmwareVersion(version, 0), IDS_ERR_OK);
    EXPECT_EQ(version, "V4.01");
}

}  // namespace
