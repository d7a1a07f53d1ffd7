#pragma once

// Outcome of an update run; its text is resource string 396 + code.
enum UpdateResult : int {
    UPDATE_OK = 0,
    UPDATE_NO_CONNECTION = 4,
    UPDATE_START_FAILED = 5,
    UPDATE_NO_BIOS_CONNECTION = 6,
    UPDATE_BIOS_SILENT = 7,
    UPDATE_ERASE_FAILED = 8,
    FLASH_OPEN_FAILED = 9,
    UPDATE_FIRMWARE_OPEN_FAILED = 10,
    UPDATE_SAMPLES_OPEN_FAILED = 11,
    UPDATE_DSP_OPEN_FAILED = 12,
    FLASH_BLOCK_FAILED = 13,
    UPDATE_FIRMWARE_FLASH_FAILED = 14,
    UPDATE_SAMPLES_FLASH_FAILED = 15,
    UPDATE_DSP_FLASH_FAILED = 16,
    UPDATE_FINISH_FAILED = 17,
    UPDATE_RECONNECT_FAILED = 18,
    // The run stopped early on request (tarvik-cli on SIGINT or SIGTERM); the
    // controller's StageReached() tells what state it left the device in.
    UPDATE_INTERRUPTED = 19,
    // After the finish command the device was found again, but its boot loader
    // answered: the new firmware is not running.
    UPDATE_BACK_IN_BIOS = 20,
};

// The enumerator's name ("UPDATE_FINISH_FAILED"), for machine-readable output
// and logs; "UPDATE_UNKNOWN" for a value no run ends with.
const char* UpdateResultName(UpdateResult result);
