#pragma once

#include <string>

// How far an update run got with the device: what a run that stops early
// leaves behind, for telling the user.
enum class DeviceStage {
    kFirmwareRunning,  // nothing sent that changes the device
    kInBios,           // restarted into its boot loader; the flash untouched
    kFlashChanged,     // erased, perhaps partly written
    kFlashComplete,    // every block written and programming finished
};

// The update log's last line after a run that stopped at `stage` on request.
std::string InterruptedLogLine(DeviceStage stage);

// The stage's name in tarvik-cli's JSON lines and the update history.
const char* DeviceStageName(DeviceStage stage);
