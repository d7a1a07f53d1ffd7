#pragma once

#include <string>
#include <vector>

#include "platform/serial_open_result.h"

// What stands behind one COM number.
struct SerialPortInfo {
    int portNumber = 0;
    std::string devicePath;    // the path that is opened (port-map link or device)
    std::string resolvedPath;  // the device it leads to, for display
    // kOk when the port can be opened now; otherwise why not (no permission,
    // in use). A port that is present may still be unusable.
    SerialOpenResult access;
};

// The highest COM number the updater lists.
inline constexpr int kMaxListedComPort = 31;

// True when COMn leads to a real serial port; no port is opened to find out.
// Linux: the device is a character device that the kernel lists as a tty
// with hardware behind it (for a /dev/ttyS node: with a UART actually there,
// since the kernel creates those nodes for every possible 8250 port), or a
// pseudo-terminal that the port-map folder or a device for this run names;
// access says whether it may be opened, and a lock on the device or another
// updater's run on it that it is in use. Windows: the system gives a default
// configuration for COMn (GetDefaultCommConfigA, which opens no port) and has
// it among its serial ports or DOS devices. Fills `info` when given;
// resolvedPath is then the device behind the number.
bool ProbeSerialPort(int portNumber, SerialPortInfo* info);

// The present ports among COM1 to COM31, in number order.
std::vector<SerialPortInfo> ProbeSerialPorts();
