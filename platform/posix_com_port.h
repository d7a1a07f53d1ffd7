#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/line_handle.h"
#include "platform/serial_line_settings.h"
#include "platform/serial_open_result.h"

// A serial device opened through termios for the updater's use: raw, the framing of
// the line settings, no flow control unless asked for, reads that never wait, and
// held exclusively (flock plus TIOCEXCL) until Close, which puts back the settings
// it found, once the last byte written has left the line. Read and Write return
// kLineLost when the line fails or hangs up (a USB adapter pulled out), 0 when
// nothing can move now.
class PosixComPort {
public:
    static constexpr int kLineLost = -1;

    PosixComPort() = default;
    ~PosixComPort();
    PosixComPort(const PosixComPort&) = delete;
    PosixComPort& operator=(const PosixComPort&) = delete;

    SerialOpenResult Open(const std::string& devicePath, const SerialLineSettings& settings);
    void Close();
    bool IsOpen() const { return fd >= 0; }

    int Read(uint8_t* buffer, int maximum);
    int Write(const uint8_t* bytes, int length);

    // The open device, for waiting until it has bytes or room; empty when closed.
    LineHandle Line() const { return LineHandle(fd); }

private:
    SerialOpenResult Fail(SerialOpenStatus status, int error, const std::string& devicePath);
    void DrainOutput();

    int fd = -1;
    int releaseSlot = -1;
    uint32_t baudRate = 0;
    // When the last byte written will have left the wire at baudRate.
    std::chrono::steady_clock::time_point lineBusyUntil{};
    termios savedSettings{};
    bool haveSavedSettings = false;
    int savedSerialFlags = 0;
    bool lowLatencySet = false;
};

// For a process that has to end at once (inside a signal handler; safe there):
// every port still open gets back the settings it had and loses its exclusive
// mark, so that the next program, whoever runs it, can open it. Nothing else of
// Close is done; the system closes the descriptors as the process ends.
void ReleaseOpenSerialPortsAtOnce();

// The termios speed constant for a baud rate; false when the rate has none.
bool TerminalSpeedForRate(uint32_t baudRate, speed_t* speed);
