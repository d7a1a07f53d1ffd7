#include "platform/serial_port_probe.h"

#include <windows.h>

#include "platform/com_port_map.h"
#include "platform/win32_com_names.h"
#include "platform/win32_text.h"

bool ProbeSerialPort(int portNumber, SerialPortInfo* info) {
    SerialPortInfo result;
    result.portNumber = portNumber;
    result.devicePath = ComPortDevicePath(portNumber);
    if (result.devicePath.empty()) {
        return false;
    }
    // The system's table of DOS devices lists every serial port it has, with
    // the driver's device behind it; a number that is not there is no port.
    result.resolvedPath = DosDeviceTarget(DosDeviceName(result.devicePath));
    if (result.resolvedPath.empty()) {
        return false;
    }
    result.access.devicePath = result.devicePath;

    const HANDLE port = CreateFileW(WideFromUtf8(result.devicePath).c_str(),
                                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const SerialOpenStatus status = SerialOpenStatusFromWin32Error(error);
        // A port we may not open still counts as present: the user needs to hear
        // why it cannot be used, not that it is missing.
        if (status != SerialOpenStatus::kNoPermission && status != SerialOpenStatus::kInUse) {
            return false;
        }
        result.access.status = status;
        result.access.systemError = static_cast<int>(error);
    } else {
        DCB settings{};
        settings.DCBlength = sizeof settings;
        const bool serial = GetCommState(port, &settings) != FALSE;
        CloseHandle(port);
        if (!serial) {
            return false;
        }
    }
    if (info != nullptr) {
        *info = result;
    }
    return true;
}
