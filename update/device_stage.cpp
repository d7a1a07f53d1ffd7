/*
 * Maps each DeviceStage to the closing line of the update log for an interrupted run and to the
 * short name used in machine-readable output. Every enumerator returns inside its switch; the
 * lines after each switch serve only values outside the enumeration.
 */
#include "update/device_stage.h"

std::string InterruptedLogLine(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::kFirmwareRunning:
            return "Update interrupted: the Tarvik still runs its firmware.";
        case DeviceStage::kInBios:
            return "Update interrupted: the Tarvik waits in its Bios, its flash unchanged. "
                   "Running the update again finishes it.";
        case DeviceStage::kFlashChanged:
            return "Update interrupted: the Tarvik waits in its Bios, its flash erased or partly "
                   "written. Running the update again finishes it.";
        case DeviceStage::kFlashComplete:
            return "Update interrupted: the flash is written completely and the Tarvik restarts "
                   "with it.";
    }
    return "Update interrupted.";
}

const char* DeviceStageName(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::kFirmwareRunning:
            return "firmware";
        case DeviceStage::kInBios:
            return "bios";
        case DeviceStage::kFlashChanged:
            return "bios-partly-written";
        case DeviceStage::kFlashComplete:
            return "restarting";
    }
    // A value outside the enumeration gets an empty name, never null.
    return "";
}
