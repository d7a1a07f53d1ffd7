#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/flow/page_view.h"
#include "app/flow/transfer_progress.h"
#include "app/flow/wizard_flow.h"
#include "update/flash_address.h"
#include "update/notifications.h"

namespace {

TEST(TransferProgress, CountsBlocksAndEstimatesTheTimeLeftFromThePace) {
    TransferProgress progress;
    progress.Begin(40, 0);
    EXPECT_EQ(progress.Text("en"), "Block 1 of 40") << "before the first block";
    progress.Step(500);
    EXPECT_EQ(progress.LeftMs(), -1) << "one step says nothing of the pace";
    EXPECT_EQ(progress.Text("de"), "Block 1 von 40");
    for (int i = 1; i < 21; ++i) {
        progress.Step(500 + 1000 * i);
    }
    // 20 blocks took 20 s; 20 are left, the one being sent among them.
    EXPECT_EQ(progress.LeftMs(), 20000);
    EXPECT_EQ(progress.Text("en"), "Block 21 of 40, 0:20 left");
    EXPECT_EQ(progress.Text("de"), "Block 21 von 40, noch 0:20");
}

TEST(TransferProgress, MinutesAcrossTheClocksWrap) {
    TransferProgress progress;
    const uint32_t nearWrap = 0xFFFFFFFFu - 1000;
    progress.Begin(3, nearWrap);
    progress.Step(nearWrap);
    progress.Step(nearWrap + 61000);  // wraps
    EXPECT_EQ(progress.Text("en"), "Block 2 of 3, 2:02 left");
    progress.Step(nearWrap + 62000);
    EXPECT_EQ(progress.Sent(), 3);
    EXPECT_EQ(progress.LeftMs(), 31000) << "the last block, at the pace of the first two";
}

// The files of one update, by length: the image alone, or the image and the
// DSP firmware.
struct TransferCase {
    const char* name;
    std::vector<uint64_t> lengths;
};

class WholeTransfer : public testing::TestWithParam<TransferCase> {};

// Every file ends at "Block N of N" with a full bar, whatever its length: the
// range announced for it is the number of blocks sent, one step each, and the
// time left at the last block is that one block's time.
TEST_P(WholeTransfer, EndsAtTheLastBlockWithAFullBar) {
    WizardFlow flow("en");
    flow.UpdatePageActivated(true, GetParam().lengths.size() > 1);
    uint32_t nowMs = 1000;
    bool dsp = false;
    for (const uint64_t length : GetParam().lengths) {
        flow.PartStep(dsp ? PART_STEP_DSP : PART_STEP_FIRMWARE);
        dsp = true;
        const int blocks = static_cast<int>(BlockCount(length));
        flow.ProgressRange(blocks, nowMs);
        for (int block = 1; block <= blocks; ++block) {
            flow.ProgressStep(nowMs);
            nowMs += 250;
            const std::string shown = flow.Page(kUpdatePage)[IDC_PROGRESS_TEXT].text;
            const std::string count =
                "Block " + std::to_string(block) + " of " + std::to_string(blocks);
            EXPECT_EQ(shown.substr(0, shown.find(',')), count) << length;
        }
        EXPECT_EQ(flow.Progress().maximum, blocks) << length;
        EXPECT_EQ(flow.Progress().position, blocks) << length << ": the bar is full";
        const std::string last = flow.Page(kUpdatePage)[IDC_PROGRESS_TEXT].text;
        const std::string whole =
            "Block " + std::to_string(blocks) + " of " + std::to_string(blocks);
        EXPECT_EQ(last, blocks > 1 ? whole + ", 0:01 left" : whole) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, WholeTransfer,
    testing::Values(TransferCase{"OneByte", {1}}, TransferCase{"OneWholeBlock", {64}},
                    TransferCase{"EightWholeBlocks", {8 * 64}},
                    TransferCase{"OneMoreThanWholeBlocks", {8 * 64 + 1}},
                    TransferCase{"OneLessThanWholeBlocks", {8 * 64 - 1}},
                    TransferCase{"FourThousandWholeBlocks", {4096 * 64}},
                    TransferCase{"WholeBlocksAndDspFirmware", {8 * 64, 2 * 64}},
                    TransferCase{"ShortLastBlocksAndDspFirmware", {8 * 64 + 1, 2 * 64 - 1}},
                    TransferCase{"WholeImageAndShortDspFirmware", {4096 * 64, 65}}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

}  // namespace
