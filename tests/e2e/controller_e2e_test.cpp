// The controller against the simulated device over a real pseudo-terminal:
// detection, the flash procedure with its faults, and the log.
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "tests/e2e/e2e_support.h"
#include "update/display_text.h"
#include "update/update_result.h"

namespace {

// The segment:offset addresses in the log map to these addresses by segment*16+offset. For
// example, 8000:0040 is 0x80040 and C000:0000 is 0xC0000.
constexpr uint32_t kFlashBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;

// A dump too short for the range gives an empty vector, so comparing it with a file fails instead
// of reading past its end.
std::vector<uint8_t> DumpAt(const std::vector<uint8_t>& dump, uint32_t at, size_t length) {
    if (dump.size() < at + length) {
        return {};
    }
    return std::vector<uint8_t>(dump.begin() + at, dump.begin() + at + length);
}

// Each case gives the simulator's options and what Check must report: the outcome, the rate,
// whether the boot loader answered, and the version.
struct DetectionCase {
    const char* name;
    std::vector<std::string> options;
    int outcome;
    int baudRate;
    bool bios;
    const char* version;
    int attempts;  // "Trying baud rate " lines
};

void PrintTo(const DetectionCase& c, std::ostream* out) {
    *out << c.name << ": outcome " << c.outcome << " at " << c.baudRate << " baud";
}

class DetectionTest : public DeviceTest, public testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTest, FindsTheDeviceAtItsRateWithTheAttemptsInOrder) {
    const DetectionCase& c = GetParam();
    StartDevice(c.options);
    WriteFirmware(PatternBytes(100, 1), nullptr);

    // The controller must receive exactly two notifications, and the second carries the same
    // outcome that Check returned.
    EXPECT_EQ(controller.Check(), c.outcome);
    EXPECT_EQ(controller.BaudRate(), c.baudRate);
    EXPECT_EQ(controller.Bios(), c.bios);
    EXPECT_EQ(controller.CurrentVersion(), c.version);
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{0, 200, 0}, {WM_CONNECT_DONE, c.outcome, 0}}));

    // This is the order in which rates are tried. A device at kOrder[i] needs i+1 attempts, for
    // example 6 for 4800. A silent device uses all seven.
    static const int kOrder[] = {115200, 9600, 2400, 38400, 19200, 4800, 1200};
    std::vector<std::string> expected = {"Detecting baud rate..."};
    for (int i = 0; i < c.attempts; ++i) {
        expected.push_back("Trying baud rate " + std::to_string(kOrder[i]) + "...");
    }
    // The boot loader and the firmware are logged in different wording, "Detected baud rate is"
    // versus "Detected baud rate:", and only the firmware gets the version lines.
    if (c.outcome == CONNECT_BIOS) {
        expected.insert(expected.end(), {"Detected baud rate is 115200", "-> Bios is running", ""});
    } else if (c.outcome == CONNECT_FIRMWARE) {
        expected.insert(expected.end(), {"Detected baud rate: " + std::to_string(c.baudRate),
                                         std::string("Current firmware version:  ") + c.version,
                                         "Firmware version to flash: 2.15 (AB_V02_15.img)", ""});
    }
    EXPECT_EQ(WithoutFrameLines(Log()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DetectionTest,
    testing::Values(
        DetectionCase{"Bios", {"--start-in-bios"}, CONNECT_BIOS, 115200, true, "B1.3", 1},
        DetectionCase{"R9600", {"--rate", "9600"}, CONNECT_FIRMWARE, 9600, false, "2.14", 2},
        DetectionCase{"R2400",
                      {"--rate", "2400", "--firmware-version", "21.40"},
                      CONNECT_FIRMWARE,
                      2400,
                      false,
                      "21.40",
                      3},
        DetectionCase{"R38400", {"--rate", "38400"}, CONNECT_FIRMWARE, 38400, false, "2.14", 4},
        DetectionCase{"R19200", {"--rate", "19200"}, CONNECT_FIRMWARE, 19200, false, "2.14", 5},
        DetectionCase{"R4800", {"--rate", "4800"}, CONNECT_FIRMWARE, 4800, false, "2.14", 6},
        DetectionCase{"R1200", {"--rate", "1200"}, CONNECT_FIRMWARE, 1200, false, "2.14", 7},
        DetectionCase{"Silent", {"--silent"}, CONNECT_FAILED, 9600, false, "", 7}),
    [](const testing::TestParamInfo<DetectionCase>& info) { return info.param.name; });

// A run in the boot loader, logged whole: the phase lines of the check and of
// the update, each followed by the frames of that worker as they travelled.
// A block refused twice is retried at the same address and then accepted.
TEST_F(DeviceTest, LogOfADeterministicRunHoldsEveryLineAndEveryFrame) {
    // The expected frames below show the second block refused twice with 18 11 (17) before it is
    // accepted.
    StartDevice({"--start-in-bios", "--new-version", "V2.15", "--nack", "1:17:2"});
    // 130 bytes make blocks of 64, 64 and 2 at 8000:0000, 8000:0040 and 8000:0080. The 64-byte DSP
    // file is one block at C000:0000.
    const std::vector<uint8_t> image = PatternBytes(130, 3);
    const std::vector<uint8_t> dsp = PatternBytes(64, 9);
    WriteFirmware(image, &dsp);

    // Each phase runs on a worker: JoinWorker waits for it, and RunPending delivers its queued
    // notifications. Only after both are lastOutcome and lastResult set.
    controller.StartConnect();
    controller.JoinWorker();
    dispatcher.RunPending();
    ASSERT_EQ(controller.lastOutcome, CONNECT_BIOS);
    // The check's notifications are cleared, so only the update's are compared further down.
    controller.received.clear();
    controller.StartUpdate();
    controller.JoinWorker();
    dispatcher.RunPending();
    ASSERT_EQ(controller.lastResult, UPDATE_OK);

    // A data frame is the header 2D 03 52 53, command 50, the segment and offset each as two
    // big-endian bytes, the count byte, and then that many bytes of the file.
    const auto block = [&](uint16_t segment, uint16_t offset, const std::vector<uint8_t>& file,
                           size_t from, size_t count) {
        return Bytes({0x2D, 0x03, 0x52, 0x53, 0x50, static_cast<uint8_t>(segment >> 8),
                      static_cast<uint8_t>(segment), static_cast<uint8_t>(offset >> 8),
                      static_cast<uint8_t>(offset), static_cast<uint8_t>(count)},
                     std::vector<uint8_t>(file.begin() + from, file.begin() + from + count));
    };
    const std::vector<uint8_t> probe = {0x2D, 0x03, 0x52, 0x53, 0x7E};
    const std::vector<uint8_t> biosAnswer = Bytes({0x7E, 0x05}, Bytes({'B', '1', '.', '3', 0}));
    const std::vector<uint8_t> ack = {0x18, 0x00};
    const std::vector<uint8_t> nack = {0x18, 17};

    // Sequence counters start again at 0 on each connection. The refused block is resent at the
    // same address 8000:0040 with counters 2 and 3, and each refusal adds one retry line.
    const std::vector<std::string> expected = {
        "Detecting baud rate...",
        "Trying baud rate 115200...",
        "Detected baud rate is 115200",
        "-> Bios is running",
        "",
        FrameLine("-> ", 0, probe),
        FrameLine("<- ", 0, biosAnswer),
        // What is flashed, as the check read it.
        "Firmware image: 130 bytes, SHA-256 " + Sha256Hex(image) + " (" + folder.Path() +
            "AB_V02_15.img)",
        "DSP firmware: 64 bytes, SHA-256 " + Sha256Hex(dsp) + " (" + folder.Path() +
            "AB_DSP.dsp)",
        "Connecting Bios...",
        "Use Serial connection with 115200 baud",
        "Connection opened successfully!",
        "Check, that the Tarvik is ready...",
        "Tarvik is ready",
        "Use Serial connection with 115200 baud",
        "Connection opened successfully!",
        "Erase Flash...",
        "Use Serial connection with 115200 baud",
        "Connection opened successfully!",
        "Start flashing Tarvik firmware...",
        "1. retry sending of data block at 8000:0040",
        "2. retry sending of data block at 8000:0040",
        "Start flashing DSP firmware...",
        "Send 'Finish Flash Programming' command...",
        "Awaiting Reboot...",
        "Detecting baud rate...",
        "Trying baud rate 115200...",
        "Trying baud rate 9600...",
        "Detected baud rate: 9600",
        FrameLine("-> ", 0, probe),
        FrameLine("<- ", 0, biosAnswer),
        FrameLine("-> ", 0, {0x2D, 0x03, 0x52, 0x53, 0x51, 0x00}),
        FrameLine("<- ", 0, ack),
        FrameLine("-> ", 1, {0x2D, 0x03, 0x52, 0x53, 0x51, 0x01}),
        FrameLine("<- ", 1, ack),
        FrameLine("-> ", 2, {0x2D, 0x03, 0x52, 0x53, 0x51, 0x02}),
        FrameLine("<- ", 2, ack),
        FrameLine("-> ", 0, block(0x8000, 0x0000, image, 0, 64)),
        FrameLine("<- ", 0, ack),
        FrameLine("-> ", 1, block(0x8000, 0x0040, image, 64, 64)),
        FrameLine("<- ", 1, nack),
        FrameLine("-> ", 2, block(0x8000, 0x0040, image, 64, 64)),
        FrameLine("<- ", 2, nack),
        FrameLine("-> ", 3, block(0x8000, 0x0040, image, 64, 64)),
        FrameLine("<- ", 3, ack),
        FrameLine("-> ", 4, block(0x8000, 0x0080, image, 128, 2)),
        FrameLine("<- ", 4, ack),
        FrameLine("-> ", 5, block(0xC000, 0x0000, dsp, 0, 64)),
        FrameLine("<- ", 5, ack),
        FrameLine("-> ", 6, {0x2D, 0x03, 0x52, 0x53, 0x53}),
        FrameLine("<- ", 6, ack),
        // The firmware does not listen at 115200: the probe goes unanswered.
        FrameLine("-> ", 0, probe),
        FrameLine("-> ", 0, probe),
        FrameLine("<- ", 0, ack),
        FrameLine("<- ", 0, Bytes({0x2D, 0x08, 0x52, 0x53, 0x7E}, Text("V2.15"))),
        "Update finished successfully.",
        "New firmware version:  2.15",
    };
    EXPECT_EQ(Log(), expected);

    // The progress range is 3 for the three image blocks and 1 for the single DSP block. A retried
    // block adds no extra progress step.
    EXPECT_EQ(controller.received, (std::vector<Received>{{WM_SET_STATUS_TEXT, 213, 0},
                                                          {WM_SET_STATUS_TEXT, 212, 0},
                                                          {WM_PART_STEP, 1, 0},
                                                          {WM_PROGRESS_RANGE, 0, 3},
                                                          {WM_PROGRESS_STEP, 0, 0},
                                                          {WM_PROGRESS_STEP, 0, 0},
                                                          {WM_PROGRESS_STEP, 0, 0},
                                                          {WM_PART_STEP, 2, 0},
                                                          {WM_PROGRESS_RANGE, 0, 1},
                                                          {WM_PROGRESS_STEP, 0, 0},
                                                          {WM_SET_STATUS_TEXT, 217, 0},
                                                          {WM_PART_STEP, 4, 0},
                                                          {WM_UPDATE_DONE, UPDATE_OK, 0}}));
    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    EXPECT_EQ(DumpAt(flash, kFlashBase, image.size()), image);
    EXPECT_EQ(DumpAt(flash, kDspBase, dsp.size()), dsp);

    // A second run of the same program: the files found before are used again,
    // and the log starts afresh with the new check.
    const std::string imagePath = controller.FirmwareImagePath();
    // A second check on the same controller finds the new firmware at 9600, asks no questions, and
    // keeps the image path it found before.
    EXPECT_EQ(controller.Check(), CONNECT_FIRMWARE);
    EXPECT_EQ(controller.FirmwareImagePath(), imagePath);
    EXPECT_TRUE(controller.questions.empty());
    EXPECT_EQ(WithoutFrameLines(Log()),
              (std::vector<std::string>{"Detecting baud rate...", "Trying baud rate 115200...",
                                        "Trying baud rate 9600...", "Detected baud rate: 9600",
                                        "Current firmware version:  2.15",
                                        "Firmware version to flash: 2.15 (AB_V02_15.img)", ""}));
}

// From the running firmware: the start command, the reboot into the boot
// loader, both files written byte for byte (the image past its first 64 KiB,
// so that its 1025th block lies in the next segment), and the new version.
TEST_F(DeviceTest, FullUpdateFromTheFirmwareWritesBothFilesAndReadsTheNewVersion) {
    StartDevice({"--rate", "19200", "--new-version", "V2.15"});
    // 1025*64+10 = 65610 bytes make 1026 blocks. The first 1024 fill 64 KiB of segment 8000, so
    // block 1025 starts the next segment. The 200-byte DSP file makes 3*64+8, four blocks.
    const std::vector<uint8_t> image = PatternBytes(1025 * 64 + 10, 5);
    const std::vector<uint8_t> dsp = PatternBytes(200, 11);
    WriteFirmware(image, &dsp);

    ASSERT_EQ(controller.Check(), CONNECT_FIRMWARE);
    EXPECT_EQ(controller.CurrentVersion(), "2.14");
    controller.received.clear();
    EXPECT_EQ(controller.Update(), UPDATE_OK);
    EXPECT_EQ(controller.CurrentVersion(), "2.15");
    EXPECT_EQ(controller.BaudRate(), 19200);

    int steps = 0;
    std::vector<int> ranges;
    for (const Received& r : controller.received) {
        steps += r.notification == WM_PROGRESS_STEP ? 1 : 0;
        if (r.notification == WM_PROGRESS_RANGE) {
            ranges.push_back(r.lParam);
        }
    }
    // There is one progress range per flashed file, in the order image then DSP, with one step per
    // block.
    EXPECT_EQ(ranges, (std::vector<int>{1026, 4}));
    EXPECT_EQ(steps, 1026 + 4);

    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    EXPECT_EQ(DumpAt(flash, kFlashBase, image.size()), image);
    EXPECT_EQ(DumpAt(flash, kDspBase, dsp.size()), dsp);

    const std::vector<std::string> lines = WithoutFrameLines(Log());
    EXPECT_EQ(CountLinesStartingWith(lines, "Connecting Tarvik..."), 1);
    EXPECT_EQ(CountLinesStartingWith(lines, "Sending 'Start Firmware Update' command"), 1);
    EXPECT_EQ(CountLinesStartingWith(lines, "Use Serial connection with 19200 baud"), 1);
    EXPECT_EQ(lines.back(), "New firmware version:  2.15");
}

TEST_F(DeviceTest, ABlockRefusedThreeTimesEndsTheRunWithItsDetail) {
    StartDevice({"--start-in-bios", "--nack", "0:16:3"});
    WriteFirmware(PatternBytes(300, 2), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_BIOS);

    EXPECT_EQ(controller.Update(), UPDATE_FIRMWARE_FLASH_FAILED);
    // The block error comes from the simulator's refusal and selects the detail line of the result
    // text.
    EXPECT_EQ(controller.lastBlockError, 30);
    EXPECT_EQ(UpdateOutcomeText(controller.lastResult, controller.lastBlockError, "en").detail,
              "Error while flashing the Tarvik firmware.\nBit 7 still inverted.");
    const std::vector<std::string> lines = WithoutFrameLines(Log());
    // The last four lines show the first block tried three times in all: the first send and two
    // retries at 8000:0000, then the failure line.
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Start flashing Tarvik firmware...",
                                              "1. retry sending of data block at 8000:0000",
                                              "2. retry sending of data block at 8000:0000",
                                              "Failed to flash Tarvik firmware!"}));
    // The notification before the last must be part step 4, which this run reaches even though
    // flashing failed.
    EXPECT_EQ(controller.received.end()[-2], (Received{WM_PART_STEP, 4, 0}));
    // After the failure, the controller's serial handler no longer holds the port open.
    EXPECT_FALSE(controller.Handler().IsOpen());
}

// --silent-bios makes the device leave its firmware and then never answer from the boot loader, so
// the update ends as UPDATE_BIOS_SILENT.
TEST_F(DeviceTest, ASilentBootLoaderIsProbedNineTimes) {
    StartDevice({"--silent-bios"});
    WriteFirmware(PatternBytes(100, 1), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_FIRMWARE);

    EXPECT_EQ(controller.Update(), UPDATE_BIOS_SILENT);
    const std::vector<std::string> log = Log();
    int probes = 0;
    for (const std::string& line : log) {
        // The probes share the connection: the sequence counter runs on.
        probes += line.find(",2D,03,52,53,7E,") != std::string::npos && line.rfind("-> ", 0) == 0;
    }
    // One probe at 115200 and one version request at 9600 during the check.
    EXPECT_EQ(probes, 2 + 9);
    const std::vector<std::string> lines = WithoutFrameLines(log);
    EXPECT_EQ(lines.back(), "No answer from Bios!");
}

// --no-return: the device is never found after the reboot.
TEST_F(DeviceTest, ADeviceThatDoesNotReturnIsLookedForTwice) {
    StartDevice({"--start-in-bios", "--no-return"});
    WriteFirmware(PatternBytes(64, 1), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_BIOS);

    EXPECT_EQ(controller.Update(), UPDATE_RECONNECT_FAILED);
    const std::vector<std::string> lines = WithoutFrameLines(Log());
    const auto reboot = std::find(lines.begin(), lines.end(), "Awaiting Reboot...");
    ASSERT_NE(reboot, lines.end());
    const std::vector<std::string> after(reboot + 1, lines.end());
    // After the reboot there are two detection rounds of seven rates each: 2 "Detecting" lines
    // plus 14 "Trying" lines give the 16 lines.
    EXPECT_EQ(CountLinesStartingWith(after, "Detecting baud rate..."), 2);
    EXPECT_EQ(CountLinesStartingWith(after, "Trying baud rate "), 14);
    EXPECT_EQ(after.size(), 16u);
}

// The run ends with a result of its own, and the log says that the boot loader
// came back and the new firmware does not run, never that the update finished:
// the boot loader's version is not logged as the new firmware's.
TEST_F(DeviceTest, ADeviceBackInItsBootLoaderIsAFailureThatSaysTheFirmwareDoesNotRun) {
    // B1.4 differs from the simulator's default B1.3, so the expected text shows that the version
    // came from this run's boot loader.
    StartDevice({"--start-in-bios", "--return-in-bios", "--bios-version", "B1.4"});
    WriteFirmware(PatternBytes(64, 1), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_BIOS);

    EXPECT_EQ(controller.Update(), UPDATE_BACK_IN_BIOS);
    EXPECT_TRUE(controller.Bios());
    EXPECT_EQ(controller.CurrentVersion(), "B1.4");
    EXPECT_TRUE(controller.LastUpdateDetail().backInBios);
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(CountLinesStartingWith(log, "Update finished successfully."), 0);
    EXPECT_EQ(log.back(),
              "The Tarvik came back in its boot loader (Bios version B1.4): the new firmware is "
              "not running. Power-cycle the Tarvik, then run the update again.");
    EXPECT_EQ(CountLinesStartingWith(log, "New firmware version:"), 0);
}

}  // namespace
