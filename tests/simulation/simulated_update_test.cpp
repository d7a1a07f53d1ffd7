#include <gtest/gtest.h>

#include <algorithm>

#include "tests/simulation/simulated_device_run.h"
#include "update/update_result.h"

namespace {

constexpr uint32_t kFlashBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;

std::vector<uint8_t> DumpAt(const std::vector<uint8_t>& dump, uint32_t at, size_t length) {
    if (dump.size() < at + length) {
        return {};
    }
    return std::vector<uint8_t>(dump.begin() + at, dump.begin() + at + length);
}

bool IsFrameLine(const std::string& line) {
    return line.rfind("-> FE", 0) == 0 || line.rfind("<- FE", 0) == 0;
}

std::vector<std::string> WithoutFrameLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                 [](const std::string& line) { return !IsFrameLine(line); });
    return kept;
}

class SimulatedUpdate : public testing::Test, public SimulatedDeviceRun {};

// The whole procedure from the running firmware on the simulated clock: the
// start command, the reboot into the boot loader, both files byte for byte, the
// finish command and the new version; its fixed waits pass on the clock.
TEST_F(SimulatedUpdate, FromTheFirmwareWritesBothFilesAndReadsTheNewVersion) {
    StartDevice({"--rate", "19200", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(1025 * 64 + 10, 5);
    const std::vector<uint8_t> dsp = PatternBytes(200, 11);
    WriteFirmware(image, &dsp);

    ASSERT_EQ(controller.Check(), CONNECT_FIRMWARE);
    EXPECT_EQ(controller.CurrentVersion(), "2.14");
    const uint64_t updateStart = clock.NowMicroseconds();
    EXPECT_EQ(controller.Update(), UPDATE_OK);
    EXPECT_EQ(controller.CurrentVersion(), "2.15");
    EXPECT_EQ(controller.BaudRate(), 19200);
    // 1030 blocks of 78 bytes or so at 115200 baud and their acknowledgements
    // take about a second of line time; the waits for the restarts several
    // more. None of it passed in real time, all of it on the clock.
    EXPECT_GT(clock.NowMicroseconds() - updateStart, 8'000'000u);

    const std::vector<uint8_t> flash = StopAndReadFlash();
    EXPECT_EQ(DumpAt(flash, kFlashBase, image.size()), image);
    EXPECT_EQ(DumpAt(flash, kDspBase, dsp.size()), dsp);
    const std::vector<std::string> lines = WithoutFrameLines(Log());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "New firmware version:  2.15");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> device;
    UpdateResult result;
    const char* lastLine;
};

class SimulatedFailure : public SimulatedUpdate, public testing::WithParamInterface<FailureCase> {};

// Each kind of failure ends with its own result and the log line that says so,
// on the simulated clock as over a real line.
TEST_P(SimulatedFailure, EndsWithItsResultAndItsLogLine) {
    StartDevice(GetParam().device);
    WriteFirmware(PatternBytes(300, 2), nullptr);
    const int check = controller.Check();
    ASSERT_TRUE(check == CONNECT_FIRMWARE || check == CONNECT_BIOS) << check;
    EXPECT_EQ(controller.Update(), GetParam().result);
    const std::vector<std::string> lines = WithoutFrameLines(Log());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), GetParam().lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimulatedFailure,
    testing::Values(
        FailureCase{"RefusedBlock",
                    {"--start-in-bios", "--nack", "0:16:3"},
                    UPDATE_FIRMWARE_FLASH_FAILED,
                    "Failed to flash Tarvik firmware!"},
        FailureCase{
            "SilentBootLoader", {"--silent-bios"}, UPDATE_BIOS_SILENT, "No answer from Bios!"},
        FailureCase{"NoReturn",
                    {"--start-in-bios", "--no-return"},
                    UPDATE_RECONNECT_FAILED,
                    "Trying baud rate 1200..."},
        FailureCase{"BackInTheBootLoader",
                    {"--start-in-bios", "--return-in-bios", "--bios-version", "B1.4"},
                    UPDATE_BACK_IN_BIOS,
                    "The Tarvik came back in its boot loader (Bios version B1.4): the new "
                    "firmware is not running. Power-cycle the Tarvik, then run the update "
                    "again."}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
