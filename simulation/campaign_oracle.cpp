#include "simulation/campaign_oracle.h"

#include "update/device_stage.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

constexpr const char* kNewVersion = "V2.15";

bool LogHasLine(const std::string& log, const std::string& line) {
    return log.find(line + "\n") != std::string::npos ||
           log.find(line + "\r\n") != std::string::npos;
}

}  // namespace

uint64_t ScheduleDeadlineMs(const FaultSchedule& schedule) {
    const uint64_t blocks = (schedule.image.size() + 63) / 64 + (schedule.dsp.size() + 63) / 64;
    // The fixed waits and the detections before and after the restarts take
    // well under two minutes; each block may take its three attempts, each
    // with its answer time-out and the longest busy or late reply the
    // schedules draw; a slow erase its own time.
    return 120'000 + blocks * 3 * (500 + 3'000) + 3 * 6'000;
}

CampaignVerdict JudgeScheduledUpdate(const FaultSchedule& schedule,
                                     const SimulatedUpdateRecord& record) {
    CampaignVerdict verdict;
    auto violated = [&verdict](const std::string& what) { verdict.violations.push_back(what); };

    if (!record.updateRan) {
        verdict.outcome = record.check == CONNECT_FAILED ? "not found" : "check did not end";
        // A device that is there and answers is found, unless the schedule
        // keeps it from answering at the rate it runs at.
        const bool mayBeMissed = schedule.device.silentBios || schedule.pullAtMs >= 0 ||
                                 !schedule.device.corruptCrc.empty() || schedule.device.noise;
        if (record.check != CONNECT_FAILED) {
            violated("the connection check did not end");
        } else if (!mayBeMissed) {
            violated("an answering device was not found");
        }
        if (record.flashErased) {
            violated("the flash was erased by a run that never started the update");
        }
        return verdict;
    }
    if (!record.updateEnded) {
        verdict.outcome = "never ended";
        violated("the update did not end");
        return verdict;
    }
    const auto result = static_cast<UpdateResult>(record.result);
    verdict.outcome = UpdateResultName(result);

    const uint64_t tookMs = record.updateMicros / 1000;
    if (tookMs > ScheduleDeadlineMs(schedule)) {
        violated("the update took " + std::to_string(tookMs) + " ms, beyond its deadline of " +
                 std::to_string(ScheduleDeadlineMs(schedule)) + " ms");
    }

    const bool flashHoldsFiles =
        record.flashImage == schedule.image && record.flashDsp == schedule.dsp;
    const bool runsNewFirmware =
        record.deviceMode == DeviceMode::Firmware && record.deviceVersion == kNewVersion;
    const bool success = result == UPDATE_OK;
    if (success && !flashHoldsFiles) {
        violated("success, but the flash does not hold the files");
    }
    if (success && !runsNewFirmware) {
        violated("success, but the device does not run the new firmware");
    }
    // A pulled line hides a device that may well have finished: the updater
    // cannot see it come back, and a failure is then the truth as far as it
    // can know it.
    if (!success && flashHoldsFiles && runsNewFirmware && schedule.pullAtMs < 0) {
        violated("failure, but the device runs the new firmware from both files");
    }

    if (LogHasLine(record.log, "Update finished successfully.") != success) {
        violated(success ? "success without its line in the log"
                         : "the log says the update finished successfully");
    }
    if (!record.historyRecorded) {
        violated("no history record");
        return verdict;
    }
    const UpdateHistoryEntry& history = record.history;
    if (history.result != record.result) {
        violated("the history records result " + std::to_string(history.result));
    }
    if (!history.versionAfter.empty() &&
        !LogHasLine(record.log, "New firmware version:  " + history.versionAfter) && success) {
        violated("the history's version after the update is not the log's");
    }
    // Where the history says the device was left: after a success the new
    // firmware runs; back in the boot loader after the restart; otherwise
    // the stage the run reached, which must not claim more than happened.
    const std::string& left = history.deviceLeft;
    const std::string firmware = DeviceStageName(DeviceStage::kFirmwareRunning);
    const std::string bios = DeviceStageName(DeviceStage::kInBios);
    if (success && left != firmware) {
        violated("success, but the history leaves the device " + left);
    }
    if (result == UPDATE_BACK_IN_BIOS && (left != bios || record.deviceMode != DeviceMode::Bios)) {
        violated("back in the boot loader, but the history leaves the device " + left);
    }
    if (!success && result != UPDATE_BACK_IN_BIOS) {
        if ((left == firmware || left == bios) && record.flashErased) {
            violated("the history says " + left + " (flash untouched), but the flash was erased");
        }
        if (left == firmware && record.deviceMode == DeviceMode::Bios) {
            violated("the history says the firmware runs, but the boot loader does");
        }
        if (left == DeviceStageName(DeviceStage::kFlashComplete) && !flashHoldsFiles) {
            violated(
                "the history says every block was written, but the flash does not hold "
                "the files");
        }
    }
    return verdict;
}
