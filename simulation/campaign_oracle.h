#pragma once

#include <string>
#include <vector>

#include "simulation/fault_schedule.h"
#include "simulation/simulated_update_run.h"

// What the campaign holds true of every run, whatever its faults:
// - the update reports success if and only if the flash holds both files and
//   the device runs the new firmware;
// - a failure tells the truth about where the device was left: its result,
//   its log and its history record say the same, and none claims more than
//   happened (a device said to be untouched was not erased, one said to be
//   written holds the files);
// - every run ends, within a deadline that its files and faults allow.
struct CampaignVerdict {
    std::string outcome;  // the result's name, or what kept the update from starting
    std::vector<std::string> violations;
};

CampaignVerdict JudgeScheduledUpdate(const FaultSchedule& schedule,
                                     const SimulatedUpdateRecord& record);

// The longest a run of `schedule` may take on the simulated clock.
uint64_t ScheduleDeadlineMs(const FaultSchedule& schedule);
