#pragma once

// The workers' notifications to the front end, with their fixed values, and
// the outcome of a connection check.
enum Notification : unsigned {
    WM_CONNECT_DONE = 0x8001,
    WM_SET_STATUS_TEXT = 0x8002,
    WM_PART_STEP = 0x8003,
    WM_PROGRESS_RANGE = 0x8004,
    WM_PROGRESS_STEP = 0x8005,
    WM_UPDATE_DONE = 0x8006,
};

enum ConnectOutcome : int {
    // No check was made: only a serial connection is checked.
    CONNECT_NONE = 0,
    CONNECT_FAILED = 1,
    CONNECT_FIRMWARE = 2,
    CONNECT_BIOS = 3,
    // The check stopped early on request; nothing was changed on the device.
    CONNECT_INTERRUPTED = 4,
};

// The enumerator's name ("CONNECT_BIOS"), for machine-readable output and
// logs; "CONNECT_NONE" for a value no check ends with.
const char* ConnectOutcomeName(ConnectOutcome outcome);

// Steps of WM_PART_STEP. Step 3 belongs to the DSP samples slot, which no
// run fills.
enum PartStep : int {
    PART_STEP_FIRMWARE = 1,
    PART_STEP_DSP = 2,
    PART_STEP_SAMPLES = 3,
    PART_STEP_DONE = 4,
};
