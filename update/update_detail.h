#pragma once

#include <string>

#include "update/firmware_file_check.h"

// What an update run found out beyond its result code, so that the front ends
// can say why it failed or what its success means. The update worker writes it
// before it posts WM_UPDATE_DONE.
struct UpdateDetail {
    FileCheck file;           // the firmware file refused or not read to its end
    int erasePart = -1;       // the erase request that failed; -1 when none did
    int eraseError = 0;       // its UECP_IO_Error
    bool backInBios = false;  // after the finish command the boot loader answered
    bool portLost = false;    // the serial port went away (read or write failed, hung up)
    // The port went away after the new firmware was written completely (while
    // the device restarted, or when it was looked for again).
    bool lostAfterTransfer = false;
    // The remote line (its rfc2217:// endpoint) whose device server went away or
    // could no longer be reached during the run; empty when none did. Said as
    // a port that went away (portLost).
    std::string remoteLineLost;
    // The remote line (its rfc2217:// endpoint) that stayed connected while the
    // run's last request got nothing back: the device or its device server
    // stopped answering (a server stopped or hung, a device gone quiet behind
    // it). Empty when the run did not end that way.
    std::string remoteLineSilent;
};
