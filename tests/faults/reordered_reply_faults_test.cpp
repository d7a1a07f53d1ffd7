// tarvik-cli against a tarvik-devsim that reorders its own replies: the first
// attempt at a data block is acknowledged late while the device goes on
// answering what comes meanwhile, and a later block is lost on the line once,
// so the late acknowledgement arrives while that block waits. Whatever the
// device puts into its replies' sequence counter (always 0, a running number
// of its own, or the request's, once the 8-bit counter has come round), every
// row ends written with the flash dump equal to the image, or failed: never
// exit 0 over a hole. Each row writes its line of the table to
// reordered_reply/<row>.md in the build tree.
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

constexpr int kCliTimeoutMs = 180000;
constexpr uint32_t kFirmwareBase = 0x80000;
constexpr uint32_t kFlashSize = 0x100000;

const char* const kUpdateOk = "Update operation successfully finished.";
const char* const kResendLines[] = {"Replies in doubt: sending the data blocks from ",
                                    "Replies out of step: sending the data blocks from "};

struct ReorderRow {
    const char* name;
    int blocks;
    std::vector<std::string> options;
};

void PrintTo(const ReorderRow& row, std::ostream* out) {
    *out << row.name;
}

std::vector<uint8_t> ImageBytes(int blocks) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(blocks) * 64);
    uint32_t state = 0x6C078965u;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

struct Outcome {
    int exitStatus = -1;
    int result = -1;
    std::string status;
    std::string detail;
    std::vector<std::string> log;

    int Resends() const {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return std::any_of(std::begin(kResendLines), std::end(kResendLines),
                               [&](const char* prefix) { return l.rfind(prefix, 0) == 0; });
        }));
    }
};

class ReorderedReply : public testing::TestWithParam<ReorderRow> {
protected:
    void TearDown() override { devsim.Stop(); }

    std::vector<uint8_t> WriteImage(int blocks) {
        const std::vector<uint8_t> image = ImageBytes(blocks);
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
        const std::string dir = TARVIK_REORDERED_REPLY_REPORT_DIR;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/" + row + ".md", std::ios::trunc) << line << "\n";
    }

    TempFolder work{"tarvik-reordered-reply"};
    std::string folder = work.Path();
    DevsimProcess devsim;
};

// However the late acknowledgement falls, the blocks from the one whose reply
// was given up are sent again once the line is quiet, so the run writes the
// whole image.
TEST_P(ReorderedReply, EndsWithTheImageInFlash) {
    const ReorderRow& row = GetParam();
    const std::vector<uint8_t> image = WriteImage(row.blocks);
    std::vector<std::string> options{"--start-in-bios"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
    const Outcome outcome = RunCli();
    const bool flashIsImage = FlashHolds(image);

    EXPECT_TRUE(outcome.exitStatus != 0 || flashIsImage) << "exit 0 with a hole in the flash";
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.detail;
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.status, kUpdateOk);
    EXPECT_TRUE(flashIsImage);

    const std::string ended =
        outcome.exitStatus == 0
            ? std::string(flashIsImage ? "written, flash = image" : "exit 0 WITH A HOLE")
            : "exit " + std::to_string(outcome.exitStatus) + ": \"" +
                  outcome.detail.substr(outcome.detail.find('\n') + 1) + "\"";
    Record(row.name, std::string("| ") + row.name + " | " + ended + " | " +
                         std::to_string(outcome.Resends()) + " passes sent again |");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ReorderedReply,
    testing::Values(ReorderRow{"ZeroCounter1750ms",
                               8,
                               {"--zero-counter", "--late-ack", "2:1750", "--lose-block", "3:1"}},
                    ReorderRow{"SelfNumbering1600ms",
                               8,
                               {"--self-numbering", "--late-ack", "2:1600", "--lose-block", "3:1"}},
                    ReorderRow{"SelfNumbering1900ms",
                               8,
                               {"--self-numbering", "--late-ack", "2:1900", "--lose-block", "3:1"}},
                    ReorderRow{"EchoingPacedCounterRoundAgain",
                               300,
                               {"--pace", "--late-ack", "2:2900", "--lose-block", "256:1"}}),
    [](const testing::TestParamInfo<ReorderRow>& info) { return std::string(info.param.name); });

}  // namespace
