#pragma once

#include <string>

// Why a serial device could or could not be opened. The system error is captured
// at the moment the open failed, so that a front end can turn it into advice
// (see SystemSerialPermissionRemedy; close the other program).
enum class SerialOpenStatus {
    kOk,
    kNoSuchDevice,
    kNoPermission,
    kInUse,
    kNotATerminal,
    kSettingsRefused,
    kAlreadyOpen,
    kFailed,
    // A remote line (RFC 2217) whose device server cannot be reached: the name
    // has no address, nothing listens at the port, or no answer came.
    kRemoteUnreachable,
    // The device server answered but would not give the serial line: it refused
    // the COM-PORT-OPTION or binary transmission, or did not agree in time.
    kRemoteNoRfc2217,
    // The device server closed the connection before agreeing (its port held by
    // another client, or configured otherwise).
    kRemoteClosed,
    // The device server did not confirm the rate or the line settings.
    kRemoteSettingsRefused,
    // The device server's host name has no address.
    kRemoteNameNotFound,
    // The device server's host name could not be looked up (the name service
    // did not answer or failed): the name itself may be right.
    kRemoteLookupFailed,
    // The run's connection to the device server ended or failed: the line is
    // not connected again within the run.
    kRemoteLost,
    kLockFailed,  // the lock that keeps other updater runs off cannot be taken
};

struct SerialOpenResult {
    SerialOpenStatus status = SerialOpenStatus::kOk;
    int systemError = 0;
    std::string devicePath;

    bool Ok() const { return status == SerialOpenStatus::kOk; }
};

// A stable identifier for the status ("no-permission", "in-use", ...), for logs
// and machine-readable output; front ends choose the words shown to people.
const char* SerialOpenStatusName(SerialOpenStatus status);

// Maps the errno of a failed open(2) or flock(2) to a status.
SerialOpenStatus SerialOpenStatusFromErrno(int error);

// What a user refused a serial port does about it on this system: on Linux
// the ports belong to the group dialout; on Windows an administrator grants
// access.
enum class SerialPermissionRemedy {
    kJoinGroupDialout,
    kAskAdministrator,
};
SerialPermissionRemedy SystemSerialPermissionRemedy();

#if defined(_WIN32)
// Maps the GetLastError code of a failed CreateFileW or comm call to a status.
// Windows refuses a second open of a COM port with "access denied": for a port
// that means another program holds it.
SerialOpenStatus SerialOpenStatusFromWin32Error(unsigned long error);
#endif
