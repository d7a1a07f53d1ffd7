#include "platform/serial_port_probe.h"

#include "platform/com_port_map.h"
#include "platform/win32_com_names.h"

// Listing never opens a port: opening one raises its modem lines and can
// disturb whatever is attached, and another program may hold it for good
// reasons. Whether a listed port can be opened shows when it is used.
bool ProbeSerialPort(int portNumber, SerialPortInfo* info) {
    SerialPortInfo result;
    result.portNumber = portNumber;
    result.devicePath = ComPortDevicePath(portNumber);
    if (result.devicePath.empty()) {
        return false;
    }
    // Every serial port driver enters its ports in SERIALCOMM; the table of
    // DOS devices also has ports that a program mapped by hand.
    const std::string dosName = DosDeviceName(result.devicePath);
    result.resolvedPath = SerialCommDevice(dosName);
    if (result.resolvedPath.empty()) {
        result.resolvedPath = DosDeviceTarget(dosName);
    }
    if (result.resolvedPath.empty()) {
        return false;
    }
    result.access.devicePath = result.devicePath;
    if (info != nullptr) {
        *info = result;
    }
    return true;
}
