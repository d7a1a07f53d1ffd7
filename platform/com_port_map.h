#pragma once

#include <string>

// COM numbers on this system. COMn is the device that the symlink "comn" in the
// port-map folder points to, or else the device of the built-in table:
// COM1-COM8 /dev/ttyS0-7, COM9-COM20 /dev/ttyUSB0-11, COM21-COM31 /dev/ttyACM0-10.

// The port-map folder: $TARVIK_DOSDEVICES if set, else
// $XDG_CONFIG_HOME/Velmora/dosdevices, else ~/.config/Velmora/dosdevices.
std::string ComPortMapFolder();

// The path to open for COMn: the symlink in the port-map folder when it exists,
// otherwise the built-in device; empty when the number has neither.
std::string ComPortDevicePath(int portNumber);

// The built-in device of COMn, or empty outside COM1-COM31.
std::string BuiltInComPortDevice(int portNumber);

// Gives COMn the device `path` for the rest of this process, ahead of the
// port-map folder (a front end's "use this device for this run"). An empty path
// removes the override.
void OverrideComPortDevice(int portNumber, const std::string& path);
