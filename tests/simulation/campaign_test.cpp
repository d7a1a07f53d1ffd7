/*
 * Tests the fault campaign three ways: a seed drawn into a FaultSchedule replays to the same run,
 * a schedule without faults ends in UPDATE_OK and passes JudgeScheduledUpdate, and that judge
 * catches hand-made records whose claims disagree with their flash or history. Each real run
 * writes into its own TempFolder, so logs are compared only after WithoutFolder masks the folder
 * path.
 */
#include <gtest/gtest.h>

#include <string>

#include "simulation/campaign_oracle.h"
#include "simulation/fault_schedule.h"
#include "simulation/simulated_update_run.h"
#include "tests/support/temp_folder.h"
#include "uecp/string_manager.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

std::string WithoutFolder(std::string log, const std::string& folder) {
    // Each find starts again from the beginning of the edited log, so the loop ends only once the
    // folder appears nowhere in it.
    for (size_t at = log.find(folder); at != std::string::npos; at = log.find(folder)) {
        log.replace(at, folder.size(), "RUN/");
    }
    return log;
}

// A seed is a whole run: drawn again it gives the same schedule, and run
// again the same log byte for byte (the run's own folder aside) and the same
// flash.
TEST(Campaign, ASeedReplaysItsRunByteForByte) {
    StringManager::Instance().LoadFromResource();
    // Each seed is drawn twice to check the draw itself, then run twice in separate folders.
    for (const uint64_t seed : {3u, 26u, 164u}) {
        const FaultSchedule schedule = DrawFaultSchedule(seed);
        EXPECT_EQ(DrawFaultSchedule(seed).description, schedule.description);
        TempFolder first;
        TempFolder second;
        const SimulatedUpdateRecord one = RunScheduledUpdate(schedule, first.Path());
        const SimulatedUpdateRecord two = RunScheduledUpdate(schedule, second.Path());
        ASSERT_FALSE(one.log.empty()) << seed;
        // The logs may differ only in the folder path; the result, the update time on the
        // simulated clock and the flash must match exactly.
        EXPECT_EQ(WithoutFolder(one.log, first.Path()), WithoutFolder(two.log, second.Path()))
            << seed;
        EXPECT_EQ(one.result, two.result) << seed;
        EXPECT_EQ(one.updateMicros, two.updateMicros) << seed;
        EXPECT_EQ(one.flashImage, two.flashImage) << seed;
    }
}

// A schedule without faults ends in success, and the oracle finds nothing.
TEST(Campaign, AScheduleWithoutFaultsSucceedsAndHoldsTheFiles) {
    StringManager::Instance().LoadFromResource();
    // Built by hand rather than drawn: only the firmware rate, the new version and the two files
    // are set, the rest keeps its defaults.
    FaultSchedule schedule;
    schedule.seed = 0;
    schedule.device.firmwareRate = 4800;
    schedule.device.newFirmwareVersion = "V2.15";
    schedule.image = std::vector<uint8_t>(1000, 0x5A);
    schedule.dsp = std::vector<uint8_t>(64, 0xA5);
    TempFolder folder;
    const SimulatedUpdateRecord record = RunScheduledUpdate(schedule, folder.Path());
    EXPECT_EQ(record.result, UPDATE_OK);
    EXPECT_EQ(record.flashImage, schedule.image);
    EXPECT_EQ(record.flashDsp, schedule.dsp);
    const CampaignVerdict verdict = JudgeScheduledUpdate(schedule, record);
    EXPECT_EQ(verdict.outcome, "UPDATE_OK");
    EXPECT_TRUE(verdict.violations.empty());
}

struct LieCase {
    const char* name;
    int result;
    bool holdsFiles;
    const char* deviceLeft;
    bool erased;
};

class CampaignOracle : public testing::TestWithParam<LieCase> {};

// What the oracle exists for: a run that claims more than happened is caught.
TEST_P(CampaignOracle, CatchesAClaimThatIsNotTheTruth) {
    // No update runs here: the record is filled in by hand with a claim that the oracle must weigh
    // against the schedule's three-byte image.
    FaultSchedule schedule;
    schedule.image = {1, 2, 3};
    SimulatedUpdateRecord record;
    record.check = CONNECT_BIOS;
    record.updateRan = true;
    record.updateEnded = true;
    record.result = GetParam().result;
    record.log = GetParam().result == UPDATE_OK ? "Update finished successfully.\n" : "";
    record.historyRecorded = true;
    record.history.result = GetParam().result;
    record.history.deviceLeft = GetParam().deviceLeft;
    // Without the files, the flash differs from {1, 2, 3} only in its middle byte.
    record.flashImage = GetParam().holdsFiles ? schedule.image : std::vector<uint8_t>{1, 0xFF, 3};
    record.flashErased = GetParam().erased;
    record.deviceMode = DeviceMode::Firmware;
    record.deviceVersion = "V2.15";
    EXPECT_FALSE(JudgeScheduledUpdate(schedule, record).violations.empty());
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Lies, CampaignOracle,
    testing::Values(
        LieCase{"SuccessWithAHole", UPDATE_OK, false, "firmware", true},
        LieCase{"FailureOfAFinishedDevice", UPDATE_RECONNECT_FAILED, true, "restarting", true},
        LieCase{"UntouchedButErased", UPDATE_ERASE_FAILED, false, "bios", true},
        LieCase{"WrittenWithAHole", UPDATE_RECONNECT_FAILED, false, "restarting", true}),
    [](const testing::TestParamInfo<LieCase>& info) { return info.param.name; });

}  // namespace
