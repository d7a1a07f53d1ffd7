/*
 * Sorts the Win32 error from opening a serial port into the program's open statuses.
 * Missing-device, busy-or-denied, privilege/policy and unsupported-device errors each map to one
 * status, and any other code maps to kFailed.
 */
#include "platform/serial_open_result.h"

#include <windows.h>

// On this system the remedy for a permission failure is always to ask an administrator.
SerialPermissionRemedy SystemSerialPermissionRemedy() {
    return SerialPermissionRemedy::kAskAdministrator;
}

SerialOpenStatus SerialOpenStatusFromWin32Error(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_NETPATH:
            return SerialOpenStatus::kNoSuchDevice;
        // Access denied counts as in use: a COM port that is already open elsewhere gives this
        // error.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
        case ERROR_LOCK_VIOLATION:
            return SerialOpenStatus::kInUse;
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_ACCESS_DISABLED_BY_POLICY:
            return SerialOpenStatus::kNoPermission;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_HANDLE:
            return SerialOpenStatus::kNotATerminal;
        default:
            return SerialOpenStatus::kFailed;
    }
}
