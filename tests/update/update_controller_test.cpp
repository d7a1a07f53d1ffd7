/*
 * Tests the flash address arithmetic, the check that a file lies within the flash a run erases,
 * and the controller's discovery of firmware files. It also covers failing connect and update runs
 * and the refusal of unusable files. The controller runs against a serial port mapped to a path
 * that does not exist, so every connect fails. The tests therefore see only what happens before a
 * device answers: messages recorded by RecordingController, lines in the log file and the detail
 * kept from the last update. Refusal cases lay out files in a temporary folder and may change them
 * between discovery and update.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/com_port_map.h"
#include "resources/ui_strings.h"
#include "tests/update/controller_test_support.h"
#include "update/display_text.h"
#include "update/firmware_file_check.h"
#include "update/flash_address.h"
#include "update/update_result.h"

namespace {

// The fixture redirects this port's device to a path that is never created.
constexpr int kAbsentPort = 31;
// Name of the log file in the program folder, read back after each run.
constexpr const char* kLog = "TarvikUpdaterLog.txt";

// Block i lies at start*16 + i*64 bytes. 1024 blocks of 64 bytes fill 64 KiB, so at that point the
// segment rises by 0x1000 and the offset returns to 0. Index 1025, for example, gives 0x80000 +
// 0x10040 = 0x9000:0x0040.
TEST(FlashAddressTest, BlocksLieBackToBackAndTheSegmentGrowsEvery64KiB) {
    BlockAddress address = BlockAddressAt(0x8000, 0);
    EXPECT_EQ(address.segment, 0x8000);
    EXPECT_EQ(address.offset, 0x0000);
    address = BlockAddressAt(0x8000, 1023);
    EXPECT_EQ(address.segment, 0x8000);
    EXPECT_EQ(address.offset, 0xFFC0);  // block 1024
    address = BlockAddressAt(0x8000, 1024);
    EXPECT_EQ(address.segment, 0x9000);  // block 1025
    EXPECT_EQ(address.offset, 0x0000);
    address = BlockAddressAt(0x8000, 1025);
    EXPECT_EQ(address.offset, 0x0040);
    address = BlockAddressAt(0x8000, 2048);
    EXPECT_EQ(address.segment, 0xA000);
    EXPECT_EQ(address.offset, 0x0000);
}

// Sizes round up to whole 64-byte blocks: 65 bytes take 2 blocks, 0 bytes take none.
TEST(FlashAddressTest, BlocksAreWholeOnesAndOneShortLastOne) {
    EXPECT_EQ(BlockCount(0), 0u);
    EXPECT_EQ(BlockCount(1), 1u);
    EXPECT_EQ(BlockCount(63), 1u);
    EXPECT_EQ(BlockCount(64), 1u);
    EXPECT_EQ(BlockCount(65), 2u);
    EXPECT_EQ(BlockCount(4096 * 64), 4096u);
    EXPECT_EQ(BlockCount(4096 * 64 + 1), 4097u);
}

// A file fits when start*16 + size is at most 0x100000. From segment 0x8000 that allows 0x80000
// bytes, from 0xC000 it allows 0x40000 bytes, and an empty file fits.
TEST(FlashAddressTest, OnlyFilesThatEndBeforeTheAddressSpaceWrapsFit) {
    EXPECT_TRUE(FitsFlash(0x8000, 0x80000));
    EXPECT_FALSE(FitsFlash(0x8000, 0x80001));
    EXPECT_TRUE(FitsFlash(0xC000, 0x40000));
    EXPECT_FALSE(FitsFlash(0xC000, 0x40001));
    EXPECT_TRUE(FitsFlash(0xC000, 0));
}

// Which files lie wholly in the flash that a run erases: the image only up to
// where the DSP firmware begins, with or without a DSP file (parts 0 and 1),
// the DSP firmware up to the end of the flash (part 2, sent only with it).
struct CoverCase {
    const char* name;
    uint16_t startSegment;
    uint64_t size;
    // With a DSP file the erased flash ends at 0x100000 instead of 0xC0000, as the check on
    // erasedEnd below expects.
    bool withDsp;
    // Whether every byte of the file lies inside the erased flash.
    bool covered;
};

class ErasedCoverTest : public testing::TestWithParam<CoverCase> {};

TEST_P(ErasedCoverTest, RefusesEveryByteOutsideTheErasedFlash) {
    const CoverCase& c = GetParam();
    FileCheck file;
    file.path = "image";
    file.startSegment = c.startSegment;
    file.size = c.size;
    const FileCheck check = CheckErasedCover(file, c.withDsp);
    EXPECT_EQ(check.problem, c.covered ? FileProblem::kNone : FileProblem::kNotErased);
    if (!c.covered) {
        EXPECT_EQ(check.erasedEnd, c.withDsp ? 0x100000u : 0xC0000u);
        // ErasedRoom counts the bytes from the file's start to erasedEnd; for the image this is
        // 0xC0000 - 0x8000*16 = 0x40000 = 262144.
        EXPECT_EQ(ErasedRoom(check), check.erasedEnd - c.startSegment * 16u);
    }
}

// FileBelowTheErasedFlash starts at 0x7FFC0 and ends exactly at 0x80000, yet it is still refused,
// so bytes below the erased flash count as outside it.
INSTANTIATE_TEST_SUITE_P(
    Files, ErasedCoverTest,
    testing::Values(CoverCase{"ImageFillingItsPart", 0x8000, 0x40000, false, true},
                    CoverCase{"ImageOneBytePastItsPart", 0x8000, 0x40001, false, false},
                    CoverCase{"Image300000Bytes", 0x8000, 300000, false, false},
                    CoverCase{"ImageOneBlockPastItsPart", 0x8000, 0x40040, false, false},
                    CoverCase{"ImageFillingItsPartBesideDsp", 0x8000, 0x40000, true, true},
                    CoverCase{"DspFillingItsPart", 0xC000, 0x40000, true, true},
                    CoverCase{"DspOneBytePastTheFlash", 0xC000, 0x40001, true, false},
                    CoverCase{"FileBelowTheErasedFlash", 0x7FFC, 64, false, false}),
    [](const testing::TestParamInfo<CoverCase>& info) { return std::string(info.param.name); });

class ControllerTest : public testing::Test {
protected:
    // Points the port at a missing path in the fresh folder, so opening it fails with
    // kNoSuchDevice and no real device is touched.
    void SetUp() override {
        OverrideComPortDevice(kAbsentPort, folder.Path() + "no-such-device");
        controller.SetProgramDirectory(folder.Path());
        controller.SetSerialPort(kAbsentPort);
    }
    // Clears the override so the mapping does not carry over into later tests.
    void TearDown() override { OverrideComPortDevice(kAbsentPort, ""); }

    TempFolder folder;
    // Declared before controller, which takes it in its constructor; members are built in
    // declaration order.
    QueueDispatcher dispatcher;
    RecordingController controller{dispatcher};
};

// With no image, discovery fails and shows error box 219. With an image but no DSP file it asks
// question 208 and succeeds only on a yes. Once a DSP file exists it asks nothing, so the two
// questions counted are from the two earlier calls.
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
    // A log left by an earlier run, which must survive a run that opens no port.
    std::ofstream(folder.Path() + kLog) << "the run before\n";
    EXPECT_EQ(controller.Check(), CONNECT_FAILED);
    // Check posts one message carrying 0 and 200, then a single WM_CONNECT_DONE with
    // CONNECT_FAILED. Afterwards the rate is still 9600 and Bios is false.
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{0, 200, 0}, {WM_CONNECT_DONE, CONNECT_FAILED, 0}}));
    EXPECT_EQ(controller.BaudRate(), 9600);
    EXPECT_FALSE(controller.Bios());
    // No port opened: the run never reached a device, so the log of the run
    // before stays as it is, and nothing is kept over the kept one.
    EXPECT_EQ(folder.Lines(kLog), std::vector<std::string>{"the run before"});
    EXPECT_FALSE(std::filesystem::exists(PreviousLogPath(folder.Path() + kLog)));
    // The open result keeps why the port failed and which device path was tried.
    EXPECT_EQ(controller.PortOpenResult().status, SerialOpenStatus::kNoSuchDevice);
    EXPECT_EQ(controller.PortOpenResult().devicePath, folder.Path() + "no-such-device");
}

TEST_F(ControllerTest, AnUpdateThatCannotConnectEndsWithStepFourAndCodeFour) {
    folder.Write("AB_V02_15.img", PatternBytes(100, 1));
    ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    // Check runs first and its messages are discarded, so received then holds only what Update
    // posts.
    controller.Check();
    controller.received.clear();

    EXPECT_EQ(controller.Update(), UPDATE_NO_CONNECTION);
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{WM_PART_STEP, 4, 0}, {WM_UPDATE_DONE, 4, 0}}));
    const std::vector<std::string> lines = folder.Lines(kLog);
    ASSERT_GE(lines.size(), 3u);
    // The log ends with the connect attempt at 9600 baud and the open failure, and the handler is
    // left closed.
    EXPECT_EQ(lines[lines.size() - 3], "Connecting Tarvik...");
    EXPECT_EQ(lines[lines.size() - 2], "Use Serial connection with 9600 baud");
    EXPECT_EQ(lines.back().rfind("Failed to open connection: ", 0), 0u) << lines.back();
    EXPECT_FALSE(controller.Handler().IsOpen());
}

// The files of one refusal case, laid out in folder before discovery (make)
// and changed after it (change; may be null).
struct RefusalCase {
    const char* name;
    void (*make)(const TempFolder& folder);
    void (*change)(const TempFolder& folder);
    // The code Update must return and also post with WM_UPDATE_DONE.
    int result;
    // The problem expected in the file part of LastUpdateDetail().
    FileProblem problem;
    const char* logLine;  // "{dir}" stands for the program folder
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

// Replaces each "{dir}" (5 characters) with the folder path. text is taken by value, so the case's
// own literal is not changed.
std::string InFolder(std::string text, const std::string& folder) {
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
        text.replace(at, 5, folder);
    }
    return text;
}

// Combines the fixture with a parameter, so each refusal case gets its own folder, port override
// and controller.
class FileRefusalTest : public ControllerTest, public testing::WithParamInterface<RefusalCase> {};

// A file that cannot be flashed whole is refused before anything happens: no
// connection is opened, so nothing is sent, started or erased; the log names
// the file and the reason, and so does the detail the front ends show.
TEST_P(FileRefusalTest, IsRefusedBeforeTheFirstRequest) {
    const RefusalCase& c = GetParam();
    c.make(folder);
    ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    if (c.change != nullptr) {
        // Runs after discovery, so a file can change or vanish between being found and being
        // flashed.
        c.change(folder);
    }
    // The log is opened only now, so it holds just the lines Update writes: the reason, then the
    // failure line chosen by the result code.
    controller.OpenLogFile();

    EXPECT_EQ(controller.Update(), c.result);
    EXPECT_EQ(controller.received,
              (std::vector<Received>{{WM_PART_STEP, 4, 0}, {WM_UPDATE_DONE, c.result, 0}}));
    EXPECT_EQ(folder.Lines(kLog),
              (std::vector<std::string>{InFolder(c.logLine, folder.Path()),
                                        c.result == UPDATE_DSP_OPEN_FAILED
                                            ? "Failed to open DSP firmware file!"
                                            : "Failed to open Tarvik firmware file!"}));
    const FileCheck& refused = controller.LastUpdateDetail().file;
    EXPECT_EQ(refused.problem, c.problem);
    // The detail is the result's resource text with the device word replaced, a newline, and the
    // problem text; it must name the refused file's path.
    const UpdateDoneText text = UpdateOutcomeText(c.result, 0, "en", controller.LastUpdateDetail());
    EXPECT_EQ(text.detail,
              ReplaceDeviceWord(LoadResString(IDS_UPDATE_RESULT_BASE + c.result, "en")) + "\n" +
                  FileProblemText(refused, "en"));
    EXPECT_NE(text.detail.find(refused.path), std::string::npos) << text.detail;
}

void WriteImage(const TempFolder& folder, size_t size) {
    folder.Write("AB_V02_15.img", std::vector<uint8_t>(size, 0x55));
}

void WriteDsp(const TempFolder& folder, size_t size) {
    folder.Write("AB.dsp", std::vector<uint8_t>(size, 0xAA));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileRefusalTest,
    testing::Values(
        RefusalCase{"ImageTooLarge",
                    [](const TempFolder& f) {
                        // 0x80001 = 524289 bytes from 0x80000 overrun 0x100000 by one byte. This
                        // is reported as too large, even though the file also runs into the DSP
                        // file.
                        WriteImage(f, 0x80001);
                        WriteDsp(f, 64);
                    },
                    nullptr, UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kTooLarge,
                    "Tarvik firmware file {dir}AB_V02_15.img is too large: 524289 bytes from "
                    "8000:0000 would run past the end of the flash (at most 524288 bytes fit)!"},
        RefusalCase{"DspFileTooLarge",
                    [](const TempFolder& f) {
                        WriteImage(f, 64);
                        // 0x40040 = 262208 bytes start at 0xC0000, where only 262144 bytes fit.
                        WriteDsp(f, 0x40040);
                    },
                    nullptr, UPDATE_DSP_OPEN_FAILED, FileProblem::kTooLarge,
                    "DSP firmware file {dir}AB.dsp is too large: 262208 bytes from C000:0000 "
                    "would run past the end of the flash (at most 262144 bytes fit)!"},
        RefusalCase{"ImageRunsIntoTheDspFirmware",
                    [](const TempFolder& f) {
                        // 0x40001 = 262145 bytes from 0x80000 reach one byte past 0xC0000, where
                        // the DSP file begins.
                        WriteImage(f, 0x40001);
                        WriteDsp(f, 64);
                    },
                    nullptr, UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kOverlap,
                    "Tarvik firmware file {dir}AB_V02_15.img runs into the DSP firmware: its "
                    "262145 bytes from 8000:0000 reach past C000:0000, where the DSP firmware "
                    "file {dir}AB.dsp begins!"},
        RefusalCase{"ImageWithoutDspFileRunsPastTheErasedFlash",
                    [](const TempFolder& f) { WriteImage(f, 300000); }, nullptr,
                    UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kNotErased,
                    "Tarvik firmware file {dir}AB_V02_15.img runs past the flash that this "
                    "update erases: its 300000 bytes from 8000:0000 reach past C000:0000, where "
                    "the erased flash ends (at most 262144 bytes fit)!"},
        RefusalCase{"EmptyImage", [](const TempFolder& f) { WriteImage(f, 0); }, nullptr,
                    UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kEmpty,
                    "Tarvik firmware file {dir}AB_V02_15.img is empty!"},
        RefusalCase{"EmptyDspFile",
                    [](const TempFolder& f) {
                        // A 64-byte image passes, so only the empty DSP file is refused.
                        WriteImage(f, 64);
                        WriteDsp(f, 0);
                    },
                    nullptr, UPDATE_DSP_OPEN_FAILED, FileProblem::kEmpty,
                    "DSP firmware file {dir}AB.dsp is empty!"},
        RefusalCase{"ImageIsAFifo",
                    [](const TempFolder& f) {
                        // The image's name exists but is a FIFO, which is refused as not a regular
                        // file.
                        ASSERT_EQ(mkfifo((f.Path() + "AB_V02_15.img").c_str(), 0644), 0);
                    },
                    nullptr, UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kNotRegular,
                    "Tarvik firmware file {dir}AB_V02_15.img is not a regular file but a FIFO!"},
        RefusalCase{"ImageLeadsToDevZero",
                    [](const TempFolder& f) {
                        // A link to /dev/zero is reported as a character device, so the check
                        // looks at what the link leads to.
                        std::filesystem::create_symlink("/dev/zero", f.Path() + "AB_V02_15.img");
                    },
                    nullptr, UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kNotRegular,
                    "Tarvik firmware file {dir}AB_V02_15.img is not a regular file but a "
                    "character device!"},
        RefusalCase{
            "ImageGoneAfterDiscovery", [](const TempFolder& f) { WriteImage(f, 64); },
            [](const TempFolder& f) { std::filesystem::remove(f.Path() + "AB_V02_15.img"); },
            UPDATE_FIRMWARE_OPEN_FAILED, FileProblem::kMissing,
            "Tarvik firmware file {dir}AB_V02_15.img does not exist!"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Several candidates: the first by name is taken, whatever order the directory
// lists them in, and the others are named in the log of the update.
TEST_F(ControllerTest, SeveralFilesOfAKindTakeTheFirstByNameAndNameTheOthers) {
    // Written out of name order; discovery still takes AB_V02_14.img and a.dsp and lists the rest
    // sorted.
    for (const char* name : {"AB_V02_16.img", "AB_V02_14.img", "AB_V02_15.img", "b.dsp", "a.dsp"}) {
        folder.Write(name, PatternBytes(64, 1));
    }
    ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    EXPECT_EQ(controller.FirmwareImagePath(), folder.Path() + "AB_V02_14.img");
    EXPECT_EQ(controller.VersionToFlash(), "2.14 (AB_V02_14.img)");
    EXPECT_EQ(controller.OtherImageFiles(),
              (std::vector<std::string>{"AB_V02_15.img", "AB_V02_16.img"}));
    EXPECT_EQ(controller.DspFirmwarePath(), folder.Path() + "a.dsp");
    EXPECT_EQ(controller.OtherDspFiles(), std::vector<std::string>{"b.dsp"});

    // Update fails to connect, but before that it logs which file of each kind it uses and which
    // others it found.
    controller.OpenLogFile();
    EXPECT_EQ(controller.Update(), UPDATE_NO_CONNECTION);
    const std::vector<std::string> lines = folder.Lines(kLog);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Using AB_V02_14.img, the first by name; also present: AB_V02_15.img, AB_V02_16.img");
    EXPECT_EQ(lines[1], "Using a.dsp, the first by name; also present: b.dsp");
    // The same sentence is built in German.
    EXPECT_EQ(OtherFilesText(controller.FirmwareImagePath(), controller.OtherImageFiles(), "de"),
              "Verwendet wird AB_V02_14.img, die erste nach Namen; ebenfalls vorhanden: "
              "AB_V02_15.img, AB_V02_16.img");
}

}  // namespace
