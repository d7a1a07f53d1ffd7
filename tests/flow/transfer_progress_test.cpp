#include <gtest/gtest.h>

#include <cstdint>

#include "app/flow/transfer_progress.h"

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

TEST(TransferProgress, MinutesAcrossTheClocksWrapAndNoCountPastTheEnd) {
    TransferProgress progress;
    const uint32_t nearWrap = 0xFFFFFFFFu - 1000;
    progress.Begin(3, nearWrap);
    progress.Step(nearWrap);
    progress.Step(nearWrap + 61000);  // wraps
    EXPECT_EQ(progress.Text("en"), "Block 2 of 3, 2:02 left");
    progress.Step(nearWrap + 62000);
    progress.Step(nearWrap + 63000);  // the spare step of a file of whole blocks
    EXPECT_EQ(progress.Sent(), 3);
    EXPECT_EQ(progress.LeftMs(), 31500);
}

}  // namespace
