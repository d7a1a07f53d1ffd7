#pragma once

// The serial port of the system the program is built for, under one name for
// the layers above: each has Open, Close, IsOpen, Read, Write and Line.
#if defined(_WIN32)
#include "platform/win32_com_port.h"
using SystemComPort = Win32ComPort;
#else
#include "platform/posix_com_port.h"
using SystemComPort = PosixComPort;
#endif
