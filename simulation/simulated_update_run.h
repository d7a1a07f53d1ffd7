#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim/encoder_device.h"
#include "simulation/fault_schedule.h"
#include "update/update_history.h"

// Everything one scheduled update left behind: what the updater said (the
// check's outcome, the result, the log, the history record) and the truth
// (the device's flash where the files go, its mode and version).
struct SimulatedUpdateRecord {
    int check = -1;          // the ConnectOutcome
    bool updateRan = false;  // the check found the device, so the update was started
    bool updateEnded = false;
    int result = -1;  // the UpdateResult once it ended
    uint64_t updateMicros = 0;
    std::string log;
    bool historyRecorded = false;
    UpdateHistoryEntry history;

    std::vector<uint8_t> flashImage;  // the flash where the image goes
    std::vector<uint8_t> flashDsp;    // and where the DSP file goes
    bool flashErased = false;
    DeviceMode deviceMode = DeviceMode::Firmware;
    std::string deviceVersion;
};

// Runs the connection check and then the whole update of `schedule` on a
// simulated clock of its own, the device on a simulated line, in `folder`
// (which must exist, and is left with the files, the log and the history).
// One run at a time in a process: the simulated clock is the process's.
SimulatedUpdateRecord RunScheduledUpdate(const FaultSchedule& schedule, const std::string& folder);

// Where the files go in the device's flash.
constexpr uint32_t kImageFlashAddress = 0x80000;
constexpr uint32_t kDspFlashAddress = 0xC0000;
