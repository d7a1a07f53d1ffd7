#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/line_handle.h"
#include "platform/serial_line_settings.h"
#include "platform/serial_open_result.h"

// A COM port opened through the Win32 communications API for the updater's use:
// exclusive (Windows lets one handle have a port), the framing of the line
// settings, no flow control unless asked for, reads that return at once with
// what has arrived, input purged on open, and the port's own settings put back
// by Close once the last byte written has left the line. Read and Write return
// kLineLost when the port fails (a USB adapter pulled out), 0 when nothing can
// move now.
class Win32ComPort {
public:
    static constexpr int kLineLost = -1;

    Win32ComPort();
    ~Win32ComPort();
    Win32ComPort(const Win32ComPort&) = delete;
    Win32ComPort& operator=(const Win32ComPort&) = delete;

    // `devicePath` is a Win32 device path such as "\\.\COM5".
    SerialOpenResult Open(const std::string& devicePath, const SerialLineSettings& settings);
    void Close();
    bool IsOpen() const;

    int Read(uint8_t* buffer, int maximum);
    int Write(const uint8_t* bytes, int length);

    // The open port, for waiting until it has bytes or room; empty when closed.
    LineHandle Line() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// For a process that has to end at once: every port still open gets back the
// settings it had. The system closes the handles as the process ends.
void ReleaseOpenSerialPortsAtOnce();
