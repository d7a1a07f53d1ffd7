#pragma once

#include <cstdint>

#include "platform/serial_line_settings.h"

// A serial port known by its COM number, with the line settings applied when it
// is opened. Read and Write return at once: the bytes moved, 0 when none can
// move now, or a negative count when the line failed or hung up.
class ComPort {
public:
    ComPort() : lineSettings(DefaultSerialLineSettings()) {}
    virtual ~ComPort() { isOpen = false; }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // The base refuses when open; otherwise it takes the settings (when given)
    // and succeeds without touching a device.
    virtual bool Open(uint8_t number, const SerialLineSettings* settings = nullptr);
    virtual void Close() { isOpen = false; }
    virtual int32_t Read(uint8_t* buffer, int32_t maximum) = 0;
    virtual int32_t Write(const uint8_t* bytes, int32_t length) = 0;

    bool IsOpen() const { return isOpen; }
    const SerialLineSettings& LineSettings() const { return lineSettings; }

protected:
    bool isOpen = false;
    SerialLineSettings lineSettings;
};
