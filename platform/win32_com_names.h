#pragma once

#include <string>

// The name in the system's table of DOS devices for a Win32 device path:
// "COM5" for "\\.\COM5"; any other path as it stands.
std::string DosDeviceName(const std::string& devicePath);

// The device that the DOS device `dosName` stands for ("\Device\Serial4" for
// "COM5"); empty when the system has no such DOS device.
std::string DosDeviceTarget(const std::string& dosName);

// The driver's device of the serial port `dosName` as the system's list of
// serial ports (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) has it; empty when the
// list has no such port. Names compare without regard to case.
std::string SerialCommDevice(const std::string& dosName);
