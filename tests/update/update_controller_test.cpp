#include <gtest/gtest.h>

#include <algorithm>

#include "platform/com_port_map.h"
#include "tests/update/controller_test_support.h"
#include "update/flash_address.h"
#include "update/update_result.h"

namespace {

constexpr int kAbsentPort = 31;
constexpr const char* kLog = "TarvikUpdaterLog.txt";

TEST(FlashAddressTest, BlocksLieBackToBackAndTheSegmentGrowsEvery64KiB) {
    BlockAddress address{0x8000, 0};
    for (int block = 1; block < 1024; ++block) {
        address = NextBlockAddress(address);
    }
    EXPECT_EQ(address.segment, 0x8000);
    EXPECT_EQ(address.offset, 0xFFC0);  // block 1024
    address = NextBlockAddress(address);
    EXPECT_EQ(address.segment, 0x9000);  // block 1025
    EXPECT_EQ(address.offset, 0x0000);
    address = NextBlockAddress(address);
    EXPECT_EQ(address.offset, 0x0040);
}

TEST(FlashAddressTest, OnlyFilesThatEndBeforeTheAddressSpaceWrapsFit) {
    EXPECT_TRUE(FitsFlash(0x8000, 0x80000));
    EXPECT_FALSE(FitsFlash(0x8000, 0x80001));
    EXPECT_TRUE(FitsFlash(0xC000, 0x40000));
    EXPECT_FALSE(FitsFlash(0xC000, 0x40001));
    EXPECT_TRUE(FitsFlash(0xC000, 0));
}

class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        OverrideComPortDevice(kAbsentPort, folder.Path() + "no-such-device");
        controller.SetProgramDirectory(folder.Path());
        controller.SetSerialPort(kAbsentPort);
    }
    void TearDown() override { OverrideComPortDevice(kAbsentPort, ""); }

    TestFolder folder;
    QueueDispatcher dispatcher;
    RecordingController controller{dispatcher};
};

TEST_F(ControllerTest, DiscoveryTakesTheImageAndAsksOnlyWhenTheDspFileIsMissing) {
    EXPECT_FALSE(controller.DiscoverFirmwareFiles());
    EXPECT_EQ(controller.errorBoxes, std::vector<int>{219});
    EXPECT_TRUE(controller.VersionToFlash().empty());

    folder.Write("AB_V02_15.img", {1, 2, 3});
    controller.answerWithoutDsp = false;
    EXPECT_FALSE(controller.DiscoverFirmwareFiles());
    EXPECT_EQ(controller.questions, std::vector<int>{208});
    controller.answerWithoutDsp = true;
    EXPECT_TRUE(controller.DiscoverFirmwareFiles());
    EXPECT_EQ(controller.FirmwareImagePath(), folder.Path() + "AB_V02_15.img");
    EXPECT_EQ(controller.VersionToFlash(), "2.15 (AB_V02_15.img)");
    EXPECT_TRUE(controller.DspFirmwarePath().empty());

    folder.Write("dsp.dsp", {4});
    EXPECT_TRUE(controller.DiscoverFirmwareFiles());
    EXPECT_EQ(controller.DspFirmwarePath(), folder.Path() + "dsp.dsp");
    EXPECT_EQ(controller.questions.size(), 2u);
}

TEST_F(ControllerTest, NothingFoundEndsWithOneConnectFailedAndTheDefaultRate) {
    EXPECT_EQ(controller.Check(), CONNECT_FAILED);
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{0, 200, 0}, {WM_CONNECT_DONE, CONNECT_FAILED, 0}}));
    EXPECT_EQ(controller.BaudRate(), 9600);
    EXPECT_FALSE(controller.Bios());
    // No port opened, so no attempt is logged; the controller keeps why.
    EXPECT_EQ(folder.Lines(kLog), std::vector<std::string>{"Detecting baud rate..."});
    EXPECT_EQ(controller.PortOpenResult().status, SerialOpenStatus::kNoSuchDevice);
    EXPECT_EQ(controller.PortOpenResult().devicePath, folder.Path() + "no-such-device");
}

TEST_F(ControllerTest, AnUpdateThatCannotConnectEndsWithStepFourAndCodeFour) {
    folder.Write("AB_V02_15.img", PatternBytes(100, 1));
    ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    controller.Check();
    controller.received.clear();

    EXPECT_EQ(controller.Update(), UPDATE_NO_CONNECTION);
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{WM_PART_STEP, 4, 0}, {WM_UPDATE_DONE, 4, 0}}));
    const std::vector<std::string> lines = folder.Lines(kLog);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Connecting Tarvik...");
    EXPECT_EQ(lines[lines.size() - 2], "Use Serial connection with 9600 baud");
    EXPECT_EQ(lines.back().rfind("Failed to open connection: ", 0), 0u) << lines.back();
    EXPECT_FALSE(controller.Handler().IsOpen());
}

struct OversizeCase {
    size_t imageSize;
    size_t dspSize;
    int result;
    const char* logLine;
};

void PrintTo(const OversizeCase& c, std::ostream* out) {
    *out << "image " << c.imageSize << " bytes, DSP file " << c.dspSize << " bytes";
}

class OversizeTest : public ControllerTest, public testing::WithParamInterface<OversizeCase> {};

// A file that would run past segment F000 offset FFC0 is refused before the
// device is touched: no connection is opened, nothing is erased.
TEST_P(OversizeTest, FileRunningPastTheAddressSpaceIsRefusedBeforeAnythingHappens) {
    const OversizeCase& c = GetParam();
    folder.Write("AB_V02_15.img", std::vector<uint8_t>(c.imageSize, 0x55));
    folder.Write("AB.dsp", std::vector<uint8_t>(c.dspSize, 0xAA));
    ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    controller.OpenLogFile();

    EXPECT_EQ(controller.Update(), c.result);
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{WM_PART_STEP, 4, 0}, {WM_UPDATE_DONE, c.result, 0}}));
    EXPECT_EQ(folder.Lines(kLog), std::vector<std::string>{c.logLine});
}

INSTANTIATE_TEST_SUITE_P(
    Files, OversizeTest,
    testing::Values(
        OversizeCase{0x80001, 64, UPDATE_FIRMWARE_OPEN_FAILED,
                     "Tarvik firmware file is too large: 524289 bytes from 8000:0000 would run "
                     "past the end of the flash (at most 524288 bytes fit)!"},
        OversizeCase{64, 0x40040, UPDATE_DSP_OPEN_FAILED,
                     "DSP firmware file is too large: 262208 bytes from C000:0000 would run "
                     "past the end of the flash (at most 262144 bytes fit)!"}),
    [](const testing::TestParamInfo<OversizeCase>& info) {
        return info.param.result == UPDATE_FIRMWARE_OPEN_FAILED ? "ImageTooLarge"
                                                                : "DspFileTooLarge";
    });

}  // namespace
