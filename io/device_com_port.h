#pragma once

#include "io/com_port.h"
#include "platform/serial_open_result.h"
#include "platform/simulated_line.h"
#include "platform/system_com_port.h"

// The ComPort of this system: COMn is the device the port map gives it, opened
// as a terminal, or the simulated line attached at its path.
class DeviceComPort : public ComPort {
public:
    DeviceComPort() = default;
    ~DeviceComPort() override;

    bool Open(uint8_t number, const SerialLineSettings* settings = nullptr) override;
    void Close() override;
    int32_t Read(uint8_t* buffer, int32_t maximum) override;
    int32_t Write(const uint8_t* bytes, int32_t length) override;

    // The open device, for waiting on; empty when closed.
    LineHandle Line() const {
        if (!isOpen) {
            return LineHandle();
        }
        return simulated != nullptr ? LineHandle::Simulated(simulated) : device.Line();
    }

    // Why the latest Open failed (or kOk), with the system's error.
    const SerialOpenResult& LastOpenResult() const { return lastOpenResult; }

private:
    bool OpenSimulated(SimulatedLine& line, const std::string& path);

    SystemComPort device;
    SimulatedLineEnd* simulated = nullptr;
    SerialOpenResult lastOpenResult;
};
