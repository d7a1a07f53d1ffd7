#pragma once

#include <string>

// COM numbers on this system.
// Linux: COMn is the device that the symlink "comn" in the port-map folder
// points to, or else the device of the built-in table: COM1-COM8
// /dev/ttyS0-7, COM9-COM20 /dev/ttyUSB0-11, COM21-COM31 /dev/ttyACM0-10.
// Windows: the system names its ports itself; COMn is "\\.\COMn".

// The port-map folder: $TARVIK_DOSDEVICES if set, else
// $XDG_CONFIG_HOME/Velmora/dosdevices, else ~/.config/Velmora/dosdevices.
// Empty on Windows, which needs none.
std::string ComPortMapFolder();

// The path to open for COMn: a device given for this process by
// OverrideComPortDevice, else the symlink in the port-map folder when it
// exists, otherwise the built-in device; empty when the number has none.
std::string ComPortDevicePath(int portNumber);

// The built-in device of COMn, or empty outside the numbers the system has
// (COM1-COM31 on Linux, COM1-COM255 on Windows).
std::string BuiltInComPortDevice(int portNumber);

// True when `devicePath` leads to something that exists: a device, a link to
// one, or a file (which opening then refuses as no serial port). On Windows a
// path such as "\\.\COM7" exists when the system has that DOS device.
bool SerialDeviceExists(const std::string& devicePath);

// What the port-map link `path` points to, as written in the link (a device
// path, or a remote line's "rfc2217://HOST:PORT"); empty when `path` is no
// link. Windows has no port-map links: always empty there.
std::string ComPortLinkTarget(const std::string& path);

// Gives COMn the device `path` for the rest of this process, ahead of the
// port-map folder (a front end's "use this device for this run"). An empty path
// removes the override.
void OverrideComPortDevice(int portNumber, const std::string& path);

// The device given to COMn by OverrideComPortDevice, else empty. Such a number
// is the process's own way to reach a device given by path: the user never
// gave it, and another real port may have it.
std::string ComPortOverride(int portNumber);
