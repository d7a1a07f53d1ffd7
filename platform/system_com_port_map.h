#pragma once

#include <string>

// The device that the system's own port map gives COMn (Linux: the port-map
// folder's link, else the built-in table; Windows: "\\.\COMn"); empty when
// there is none. ComPortDevicePath puts a device given for this process by
// OverrideComPortDevice ahead of it.
std::string SystemComPortDevice(int portNumber);
