#pragma once

#include "io/com_port.h"
#include "platform/system_com_port.h"
#include "platform/serial_open_result.h"

// The ComPort of this system: COMn is the device the port map gives it, opened
// as a terminal.
class DeviceComPort : public ComPort {
public:
    DeviceComPort() = default;
    ~DeviceComPort() override;

    bool Open(uint8_t number, const SerialLineSettings* settings = nullptr) override;
    void Close() override;
    int32_t Read(uint8_t* buffer, int32_t maximum) override;
    int32_t Write(const uint8_t* bytes, int32_t length) override;

    // The open device, for waiting on; empty when closed.
    LineHandle Line() const { return isOpen ? device.Line() : LineHandle(); }

    // Why the latest Open failed (or kOk), with the system's error.
    const SerialOpenResult& LastOpenResult() const { return lastOpenResult; }

private:
    SystemComPort device;
    SerialOpenResult lastOpenResult;
};
