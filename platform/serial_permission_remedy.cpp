/*
 * Always kJoinGroupDialout: on this system serial devices belong to the group dialout.
 */
#include "platform/serial_open_result.h"

SerialPermissionRemedy SystemSerialPermissionRemedy() {
    return SerialPermissionRemedy::kJoinGroupDialout;
}
