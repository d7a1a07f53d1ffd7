// Fault rows of the firmware files and of how a run ends, run with the real
// tarvik-cli against tarvik-devsim on a pseudo-terminal of their own: an image
// that the erase would not cover is refused before the device hears a byte, a
// finish command acknowledged too late still ends in success when the device
// is found running its new firmware (and only then), and the block count of
// every file ends at its last block, whatever its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/devsim_process.h"
#include "tests/support/file_text.h"
#include "tests/support/json_line.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kCliTimeoutMs = 120000;
constexpr uint32_t kFirmwareBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;
constexpr uint32_t kFlashSize = 0x100000;
constexpr uint8_t kEraseCommand = 0x51;
constexpr uint8_t kDataBlockCommand = 0x50;

std::vector<uint8_t> Bytes(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The --json line of a run that carries `notification`; the last one of them.
std::string LastNotification(const std::vector<std::string>& lines,
                             const std::string& notification) {
    std::string found;
    for (const std::string& line : lines) {
        if (JsonText(line, "notification") == notification) {
            found = line;
        }
    }
    return found;
}

// One simulated device and a program folder of the row's own.
class ImageFault : public testing::Test {
protected:
    void TearDown() override {
        for (DevsimProcess& device : devices) {
            device.Stop();
        }
    }

    void StartDevices(size_t count, const std::vector<std::string>& options) {
        for (size_t index = 0; index < count; ++index) {
            ASSERT_TRUE(devices[index].Start(DevsimProcess::Line::Pty, options))
                << devices[index].Error();
        }
    }

    void WriteFiles(const std::vector<uint8_t>& imageBytes, const std::vector<uint8_t>* dspBytes) {
        image = imageBytes;
        folder.Write("AB_V02_15.img", image);
        if (dspBytes != nullptr) {
            dsp = *dspBytes;
            folder.Write("AB_DSP.dsp", dsp);
        }
    }

    // tarvik-cli --yes on the first `count` devices, with `more` options.
    ProgramRun Run(size_t count, const std::vector<std::string>& more,
                   const std::string& locale = "C") {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--program-dir", folder.Path(),
                                            "--yes"};
        for (size_t index = 0; index < count; ++index) {
            command.insert(command.end(), {"--device", devices[index].DevicePath()});
        }
        if (count == 1) {
            command.insert(command.end(), {"--log", folder.Path() + "log.txt"});
        }
        command.insert(command.end(), more.begin(), more.end());
        ChildOptions options;
        options.errPath = folder.Path() + "cli.err";
        options.locale = locale;
        return RunProgram(command, options, kCliTimeoutMs);
    }

    // The flash of device `index` once it has stopped: the image at its start,
    // the DSP firmware at its own, and every other byte erased.
    bool FlashHoldsTheFiles(size_t index) {
        devices[index].Stop();
        std::vector<uint8_t> expected(kFlashSize, 0xFF);
        std::copy(image.begin(), image.end(), expected.begin() + kFirmwareBase);
        std::copy(dsp.begin(), dsp.end(), expected.begin() + kDspBase);
        return devices[index].ReadFlashDump() == expected;
    }

    TempFolder folder{"tarvik-image-faults"};
    DevsimProcess devices[2];
    std::vector<uint8_t> image;
    std::vector<uint8_t> dsp;
};

// ---- an image the erase does not cover ------------------------------------

struct UncoveredRow {
    const char* name;
    size_t devices;
    const char* locale;
    const char* reason;  // the words that say why, in the run's language
};

void PrintTo(const UncoveredRow& row, std::ostream* out) {
    *out << row.name;
}

class UncoveredImage : public ImageFault, public testing::WithParamInterface<UncoveredRow> {};

// Without a DSP file the run erases the flash only up to where the DSP
// firmware begins; a 300,000-byte image reaches past it. It is refused at the
// file check, in the run's language: the device hears nothing, its flash
// stays as it was, and nothing is erased.
TEST_P(UncoveredImage, IsRefusedBeforeTheDeviceHearsAnything) {
    const UncoveredRow& row = GetParam();
    StartDevices(row.devices, {"--new-version", "V2.15"});
    WriteFiles(Bytes(300000, 1), nullptr);

    const ProgramRun run = Run(row.devices, {"--json"}, row.locale);
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    // One device's run says it in its end notification, a run of several before
    // any device's run starts.
    const std::string done = LastNotification(run.OutLines(), "WM_UPDATE_DONE");
    const std::string said = row.devices == 1 ? JsonText(done, "detail") : run.err;
    EXPECT_TRUE(Contains(said, row.reason)) << said;
    EXPECT_TRUE(Contains(said, folder.Path() + "AB_V02_15.img")) << said;
    if (row.devices == 1) {
        EXPECT_EQ(JsonInt(done, "result"), 10) << done;
        EXPECT_EQ(JsonText(done, "deviceStage"), "firmware") << done;
        const std::string log = ReadText(folder.Path() + "log.txt");
        EXPECT_TRUE(Contains(log, "its 300000 bytes from 8000:0000 reach past C000:0000")) << log;
        EXPECT_FALSE(Contains(log, "Erase Flash...")) << log;
    }
    for (size_t index = 0; index < row.devices; ++index) {
        devices[index].Stop();
        EXPECT_EQ(devices[index].BytesReceived(), 0) << "device " << index;
        for (const DevsimReceivedMessage& message : devices[index].ReceivedMessages()) {
            EXPECT_FALSE(message.message.size() > 4 && message.message[4] == kEraseCommand);
        }
        const std::vector<uint8_t> flash = devices[index].ReadFlashDump();
        EXPECT_EQ(flash.size(), kFlashSize);
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }))
            << "device " << index << ": the flash is untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UncoveredImage,
    testing::Values(
        UncoveredRow{"OneDevice", 1, "C",
                     "runs past the part of the flash that the update erases for it (at most "
                     "262144 bytes fit)"},
        UncoveredRow{"OneDeviceInGerman", 1, "de_DE.UTF-8",
                     "reicht über den Teil des Flashs hinaus, den das Update für sie löscht "
                     "(höchstens 262144 Bytes passen hinein)"},
        UncoveredRow{"TwoDevices", 2, "C",
                     "runs past the part of the flash that the update erases for it (at most "
                     "262144 bytes fit)"}),
    [](const testing::TestParamInfo<UncoveredRow>& info) { return std::string(info.param.name); });

// ---- a finish command acknowledged late -----------------------------------

struct LateFinishRow {
    const char* name;
    std::vector<std::string> device;
    int exitStatus;
    const char* deviceStage;  // empty: a success, which names no stage
    // The line that says what the re-detection found; empty where the
    // acknowledgement is late by so little that an updater slowed by the
    // machine's load may still take it in time, and either way must succeed.
    const char* logLine;
};

void PrintTo(const LateFinishRow& row, std::ostream* out) {
    *out << row.name;
}

class LateFinish : public ImageFault, public testing::WithParamInterface<LateFinishRow> {};

// The device numbers every reply 0 and acknowledges the finish command after
// the updater stopped waiting for it, but restarts on time. Every block was
// acknowledged before the command, so the re-detection decides: the version
// to flash running is a success with the flash holding the image; the old
// version, or the boot loader, is the finish command's failure.
TEST_P(LateFinish, TheRedetectionDecides) {
    const LateFinishRow& row = GetParam();
    std::vector<std::string> options = {"--start-in-bios", "--zero-counter"};
    options.insert(options.end(), row.device.begin(), row.device.end());
    StartDevices(1, options);
    WriteFiles(Bytes(200, 2), nullptr);

    const ProgramRun run = Run(1, {"--json"});
    EXPECT_EQ(run.status, row.exitStatus) << run.out << run.err;
    const std::string done = LastNotification(run.OutLines(), "WM_UPDATE_DONE");
    EXPECT_EQ(JsonInt(done, "result"), row.exitStatus) << done;
    EXPECT_EQ(JsonText(done, "deviceStage"), row.deviceStage) << done;
    const std::string log = ReadText(folder.Path() + "log.txt");
    if (*row.logLine != '\0') {
        EXPECT_TRUE(Contains(log, "No acknowledgement of the finish command")) << log;
        EXPECT_TRUE(Contains(log, row.logLine)) << log;
    }
    if (row.exitStatus == 0) {
        EXPECT_EQ(JsonText(done, "currentVersion"), "2.15") << done;
        EXPECT_TRUE(Contains(log, "New firmware version:  2.15")) << log;
        EXPECT_TRUE(FlashHoldsTheFiles(0)) << "flash = image";
    } else {
        EXPECT_FALSE(Contains(log, "Update finished successfully.")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LateFinish,
    testing::Values(
        LateFinishRow{"By700Ms", {"--late-ack", "finish:700", "--new-version", "V2.15"}, 0, "", ""},
        LateFinishRow{"By2500Ms",
                      {"--late-ack", "finish:2500", "--new-version", "V2.15"},
                      0,
                      "",
                      "The Tarvik runs the version to flash: the finish command was carried out"},
        LateFinishRow{"ByADeviceStillRunningItsOldVersion",
                      {"--late-ack", "finish:2500"},
                      17,
                      "firmware",
                      "The Tarvik runs firmware version 2.14, not the version to flash: the "
                      "finish command is not confirmed"},
        LateFinishRow{"ByADeviceBackInItsBios",
                      {"--late-ack", "finish:2500", "--new-version", "V2.15", "--return-in-bios"},
                      17,
                      "bios-partly-written",
                      "The Bios still answers: the finish command was not carried out"}),
    [](const testing::TestParamInfo<LateFinishRow>& info) { return std::string(info.param.name); });

// ---- the block count of every length --------------------------------------

struct BlockTotalsRow {
    const char* name;
    size_t imageLength;
    size_t dspLength;  // 0: no DSP file
};

void PrintTo(const BlockTotalsRow& row, std::ostream* out) {
    *out << row.name;
}

class BlockTotals : public ImageFault, public testing::WithParamInterface<BlockTotalsRow> {};

// Each file's range in --json is the number of blocks sent, one step each, and
// its last step is "block N of N": for lengths that are whole blocks, one more
// and one less, with and without a DSP file.
TEST_P(BlockTotals, EachFileEndsAtItsLastBlock) {
    const BlockTotalsRow& row = GetParam();
    StartDevices(1, {"--start-in-bios", "--new-version", "V2.15"});
    const std::vector<uint8_t> dspBytes = Bytes(row.dspLength, 4);
    WriteFiles(Bytes(row.imageLength, 3), row.dspLength > 0 ? &dspBytes : nullptr);

    const ProgramRun run = Run(1, {"--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    std::vector<int> expected = {static_cast<int>((row.imageLength + 63) / 64)};
    if (row.dspLength > 0) {
        expected.push_back(static_cast<int>((row.dspLength + 63) / 64));
    }
    std::vector<int> ranges;
    std::vector<int> steps;
    std::vector<int> lastBlock;
    for (const std::string& line : run.OutLines()) {
        const std::string notification = JsonText(line, "notification");
        if (notification == "WM_PROGRESS_RANGE") {
            ranges.push_back(JsonInt(line, "blocks"));
            steps.push_back(0);
            lastBlock.push_back(0);
        } else if (notification == "WM_PROGRESS_STEP" && !steps.empty()) {
            ++steps.back();
            EXPECT_EQ(JsonInt(line, "blocks"), ranges.back()) << line;
            lastBlock.back() = JsonInt(line, "block");
        }
    }
    EXPECT_EQ(ranges, expected) << "the range of each file";
    EXPECT_EQ(steps, expected) << "one step per block sent";
    EXPECT_EQ(lastBlock, expected) << "the last step is block N of N";

    int blocksSent = 0;
    for (const DevsimReceivedMessage& message : devices[0].ReceivedMessages()) {
        blocksSent += message.message.size() > 4 && message.message[4] == kDataBlockCommand;
    }
    EXPECT_EQ(blocksSent, expected.front() + (expected.size() > 1 ? expected.back() : 0));
    EXPECT_TRUE(FlashHoldsTheFiles(0)) << "flash = the files";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BlockTotals,
    testing::Values(BlockTotalsRow{"WholeBlocks", 8 * 64, 0},
                    BlockTotalsRow{"OneMoreThanWholeBlocks", 8 * 64 + 1, 0},
                    BlockTotalsRow{"OneLessThanWholeBlocks", 8 * 64 - 1, 0},
                    BlockTotalsRow{"WholeBlocksWithDspFirmware", 8 * 64, 2 * 64},
                    BlockTotalsRow{"ShortLastBlocksWithDspFirmware", 8 * 64 + 1, 2 * 64 - 1}),
    [](const testing::TestParamInfo<BlockTotalsRow>& info) {
        return std::string(info.param.name);
    });

}  // namespace
