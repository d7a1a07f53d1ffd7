#include "platform/serial_port_probe.h"

#include <windows.h>

#include "platform/com_port_map.h"
#include "platform/win32_com_names.h"

namespace {

// The port's default configuration comes in the 52 bytes of a COMMCONFIG
// without provider data.
constexpr DWORD kCommConfigBytes = 52;
static_assert(sizeof(COMMCONFIG) == kCommConfigBytes);

// True when the system gives a default configuration for the port `dosName`
// ("COM5"). The port's provider answers from the system's records of the
// port: the port itself is not opened.
bool HasDefaultCommConfig(const std::string& dosName) {
    COMMCONFIG config{};
    DWORD size = kCommConfigBytes;
    return GetDefaultCommConfigA(dosName.c_str(), &config, &size) != FALSE;
}

}  // namespace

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
    const std::string dosName = DosDeviceName(result.devicePath);
    if (!HasDefaultCommConfig(dosName)) {
        return false;
    }
    // A default configuration can outlive its device: Wine keeps one for COM1
    // to COM9 whether a device stands behind them or not. The port also has to
    // be one of the system's devices: every serial port driver enters its ports
    // in SERIALCOMM, which names the driver's device shown beside the number;
    // the table of DOS devices also has ports that a program mapped by hand.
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
