/*
 * Gives each SerialOpenStatus a fixed lower-case name for logs, and sorts the errno of a failed
 * open or lock into a status that tells what the user can do.
 */
#include "platform/serial_open_result.h"

#include <cerrno>

const char* SerialOpenStatusName(SerialOpenStatus status) {
    switch (status) {
        case SerialOpenStatus::kOk:
            return "ok";
        case SerialOpenStatus::kNoSuchDevice:
            return "no-such-device";
        case SerialOpenStatus::kNoPermission:
            return "no-permission";
        case SerialOpenStatus::kInUse:
            return "in-use";
        case SerialOpenStatus::kNotATerminal:
            return "not-a-terminal";
        case SerialOpenStatus::kSettingsRefused:
            return "settings-refused";
        case SerialOpenStatus::kAlreadyOpen:
            return "already-open";
        case SerialOpenStatus::kFailed:
            return "failed";
        case SerialOpenStatus::kRemoteUnreachable:
            return "remote-unreachable";
        case SerialOpenStatus::kRemoteNoRfc2217:
            return "remote-no-rfc2217";
        case SerialOpenStatus::kRemoteClosed:
            return "remote-closed";
        case SerialOpenStatus::kRemoteSettingsRefused:
            return "remote-settings-refused";
        case SerialOpenStatus::kRemoteNameNotFound:
            return "remote-name-not-found";
        case SerialOpenStatus::kRemoteLookupFailed:
            return "remote-lookup-failed";
        case SerialOpenStatus::kRemoteLost:
            return "remote-lost";
        case SerialOpenStatus::kLockFailed:
            return "lock-failed";
    }
    // Reached only for a value outside the enumerators, which then reads as failed.
    return "failed";
}

SerialOpenStatus SerialOpenStatusFromErrno(int error) {
    switch (error) {
        // A missing node, a path through a non-directory or a loop of links all mean there is no
        // device at that path.
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
        case ELOOP:
            return SerialOpenStatus::kNoSuchDevice;
        case EACCES:
        case EPERM:
        // A read-only file system is grouped with refused access, since the device cannot be
        // opened for writing there.
        case EROFS:
            return SerialOpenStatus::kNoPermission;
        case EBUSY:
        // EWOULDBLOCK is what a non-blocking flock returns while another holds the lock; EBUSY
        // comes from a port marked exclusive with TIOCEXCL.
        case EWOULDBLOCK:
            return SerialOpenStatus::kInUse;
        case ENOTTY:
        // ENOTTY arises when a terminal call is made on a file that is not a terminal.
        case EISDIR:
            return SerialOpenStatus::kNotATerminal;
        // Any other error, 0 included, becomes kFailed.
        default:
            return SerialOpenStatus::kFailed;
    }
}
