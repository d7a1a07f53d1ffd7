// tarvik-cli against a tarvik-devsim that does not echo the request's sequence
// counter (it numbers its replies itself, or always sends 0) and answers one
// data block late, by a table of delays that covers the answer wait, the wait
// for the owed reply before the block is sent again, and the quiet time before
// the next block; the block after it is refused once. Late either as a device
// that is busy until it answers (what it hears meanwhile waits), or as one that
// answers what comes meanwhile at once. Every row either writes the image
// (flash dump = image) or fails and says why: never exit 0 with another flash.
// Each row writes its line of the table to reply_step/<row>.md in the build
// tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
constexpr uint32_t kFlashSize = 0x100000;
// Eight blocks: block 2 is answered late, block 3 refused once.
constexpr int kImageLength = 8 * 64;
const char* const kLateBlock = "2";
const char* const kRefusedOnce = "3:17:1";

const char* const kUpdateOk = "Update operation successfully finished.";
const char* const kFirmwareFlashFailed = "Error while flashing the Tarvik firmware.";
const char* const kResendLine = "Replies out of step: sending the data blocks from ";

enum class Numbering { kOwnCounter, kAlwaysZero };
enum class Lateness { kBusy, kGoesOn };

struct StepRow {
    Numbering numbering;
    Lateness lateness;
    int delayMs;
    // Written, or failed because block 2 had no reply in any of its attempts.
    bool written;
};

std::string RowName(const StepRow& row) {
    return std::string(row.numbering == Numbering::kOwnCounter ? "SelfNumbering" : "ZeroCounter") +
           (row.lateness == Lateness::kBusy ? "Busy" : "GoesOn") + std::to_string(row.delayMs) +
           "ms";
}

void PrintTo(const StepRow& row, std::ostream* out) {
    *out << RowName(row);
}

std::vector<uint8_t> ImageBytes() {
    std::vector<uint8_t> bytes(kImageLength);
    uint32_t state = 0x2545F491u;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

struct Outcome {
    int exitStatus = -1;
    int result = -1;
    int blockError = -1;
    std::string status;
    std::string detail;
    std::vector<std::string> log;

    int Count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    int Retries() const {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.find(". retry sending of data block at ") != std::string::npos;
        }));
    }
};

class ReplyStep : public testing::Test {
protected:
    void TearDown() override { devsim.Stop(); }

    std::vector<uint8_t> WriteImage() {
        const std::vector<uint8_t> image = ImageBytes();
        std::ofstream(folder + "AB_V02_15.img", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        return image;
    }

    Outcome RunCli() {
        Outcome outcome;
        CliProcess cli;
        if (!cli.Start({TARVIK_CLI_PATH, "--device", devsim.DevicePath(), "--program-dir", folder,
                        "--log", folder + "log.txt", "--yes", "--json"},
                       folder + "cli.err")) {
            ADD_FAILURE() << "tarvik-cli did not start";
            return outcome;
        }
        outcome.exitStatus = cli.Finish(kCliTimeoutMs);
        for (const std::string& line : cli.Lines()) {
            if (JsonText(line, "notification") == "WM_UPDATE_DONE") {
                outcome.result = JsonInt(line, "result");
                outcome.blockError = JsonInt(line, "blockError");
                outcome.status = JsonText(line, "status");
                outcome.detail = JsonText(line, "detail");
            }
        }
        outcome.log = ReadLines(folder + "log.txt");
        return outcome;
    }

    // The image at its start address and nothing else written anywhere.
    bool FlashHolds(const std::vector<uint8_t>& image) {
        devsim.Stop();
        const std::vector<uint8_t> flash = devsim.ReadFlashDump();
        const auto erased = [](uint8_t b) { return b == 0xFF; };
        return flash.size() == kFlashSize &&
               std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase) &&
               std::all_of(flash.begin(), flash.begin() + kFirmwareBase, erased) &&
               std::all_of(flash.begin() + kFirmwareBase + static_cast<long>(image.size()),
                           flash.end(), erased);
    }

    void Record(const std::string& row, const std::string& line) {
        const std::string dir = TARVIK_REPLY_STEP_REPORT_DIR;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/" + row + ".md", std::ios::trunc) << line << "\n";
    }

    TempFolder work{"tarvik-reply-step"};
    std::string folder = work.Path();
    DevsimProcess devsim;
};

class LateBlock : public ReplyStep, public testing::WithParamInterface<StepRow> {};

TEST_P(LateBlock, IsWrittenOrTheRunSaysWhy) {
    const StepRow& row = GetParam();
    const std::vector<uint8_t> image = WriteImage();
    const std::string delay = std::to_string(row.delayMs);
    ASSERT_TRUE(devsim.Start(
        DevsimProcess::Line::Pty,
        {"--start-in-bios",
         row.numbering == Numbering::kOwnCounter ? "--self-numbering" : "--zero-counter",
         row.lateness == Lateness::kBusy ? "--ack-delay-ms" : "--late-ack",
         row.lateness == Lateness::kBusy ? std::string("block:") + kLateBlock + ":" + delay
                                         : std::string(kLateBlock) + ":" + delay,
         "--nack", kRefusedOnce}))
        << devsim.Error();
    const Outcome outcome = RunCli();
    const bool flashIsImage = FlashHolds(image);

    // Never a success over another flash.
    EXPECT_TRUE(outcome.exitStatus != 0 || flashIsImage) << "exit 0 with a wrong flash";
    if (row.written) {
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.status, kUpdateOk);
        EXPECT_TRUE(flashIsImage);
    } else {
        EXPECT_EQ(outcome.exitStatus, 14);
        EXPECT_EQ(outcome.result, 14);
        EXPECT_EQ(outcome.detail, std::string(kFirmwareFlashFailed) + "\nIO read timeout");
    }
    const std::string ended = outcome.exitStatus == 0
                                  ? std::string("written, flash = image")
                                  : "exit " + std::to_string(outcome.exitStatus) + ": \"" +
                                        outcome.detail.substr(outcome.detail.find('\n') + 1) + "\"";
    Record(RowName(row), "| " + RowName(row) + " | " + ended + " | " +
                             std::to_string(outcome.Retries()) + " retry lines, " +
                             std::to_string(outcome.Count(kResendLine)) + " resends |");
}

std::vector<StepRow> Rows() {
    std::vector<StepRow> rows;
    for (const Numbering numbering : {Numbering::kOwnCounter, Numbering::kAlwaysZero}) {
        for (const int delayMs : {400, 700, 1200, 1700, 2200, 3000}) {
            // Busy past its third attempt's wait, the device answers none of them.
            rows.push_back(StepRow{numbering, Lateness::kBusy, delayMs, delayMs < 2500});
            rows.push_back(StepRow{numbering, Lateness::kGoesOn, delayMs, true});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Delays, LateBlock, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<StepRow>& info) {
                             return RowName(info.param);
                         });

// A device that always answers with counter 0 whose first data block is lost
// on the line twice: the block is written at its third attempt, and the
// replies the lost attempts owed are given up before the next block. One of
// them could still come and be taken for a later block's, so the blocks from
// the first are sent once more after the line has been quiet: that pass has
// nothing in doubt, and the run ends written.
TEST_F(ReplyStep, ZeroCounterFirstBlockLostTwiceIsWrittenAtItsThirdAttempt) {
    const std::vector<uint8_t> image = WriteImage();
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty,
                             {"--start-in-bios", "--zero-counter", "--lose-block", "0:2"}))
        << devsim.Error();
    const Outcome outcome = RunCli();
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.Count("1. retry sending of data block at 8000:0000"), 1);
    EXPECT_EQ(outcome.Count("2. retry sending of data block at 8000:0000"), 1);
    EXPECT_EQ(outcome.Retries(), 2);
    EXPECT_EQ(outcome.Count(kResendLine), 0);
    EXPECT_EQ(outcome.Count("Replies in doubt: sending the data blocks from 8000:0000 again"), 1);
    EXPECT_TRUE(FlashHolds(image));
    Record("ZeroCounterFirstBlockLostTwice",
           "| ZeroCounterFirstBlockLostTwice | " +
               std::string(outcome.exitStatus == 0 ? "written, flash = image" : "failed") + " | " +
               std::to_string(outcome.Retries()) + " retry lines |");
}

// A device that always answers with counter 0 and sends a frame nobody asked
// for after every reply: each such frame comes while no request waits for it,
// so replies cannot be shown in step. The blocks are sent again twice, then
// the run fails and says why.
TEST_F(ReplyStep, RepliesNeverInStepFailTheRunAndSaySo) {
    WriteImage();
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--zero-counter", "--burst", "1"}))
        << devsim.Error();
    const Outcome outcome = RunCli();
    EXPECT_EQ(outcome.exitStatus, 14);
    EXPECT_EQ(outcome.result, 14);
    EXPECT_EQ(outcome.blockError, 33);
    EXPECT_EQ(outcome.detail,
              std::string(kFirmwareFlashFailed) +
                  "\nReplies out of step with the data blocks: the blocks could not be confirmed");
    EXPECT_EQ(outcome.Count(std::string(kResendLine) + "8000:0000 again"), 2);
    EXPECT_EQ(outcome.Count("Replies out of step again since data block at 8000:0000"), 1);
    EXPECT_EQ(outcome.Count("Failed to flash Tarvik firmware!"), 1);
    Record("FrameAfterEveryReply", "| FrameAfterEveryReply | exit " +
                                       std::to_string(outcome.exitStatus) + ": \"" +
                                       outcome.detail.substr(outcome.detail.find('\n') + 1) +
                                       "\" |");
}

}  // namespace
