#pragma once

#include "io/connection_parameters.h"
#include "io/device_com_port.h"
#include "io/uecp_io.h"

// The IO engine over a serial line.
class Serial_UECP_IO : public UECP_IO {
public:
    // The line needs this long after opening before the device is addressed.
    static constexpr uint32_t kSettleAfterOpenMs = 100;

    explicit Serial_UECP_IO(FrameReader* reader);
    ~Serial_UECP_IO() override;

    // Closes first, so an open transport is opened again with the new settings.
    // IDS_ERR_OK or IDS_ERR_CONNECT; LastOpenResult() tells why it failed.
    UECP_IO_Error Open(const SerialConnectionParameters& parameters);
    void Close() override;

    int32_t WriteBytes(const uint8_t* bytes, int32_t length) override;
    int32_t ReadBytes(uint8_t* buffer, int32_t maximum) override;

    const SerialOpenResult& LastOpenResult() const { return port.LastOpenResult(); }
    const ComPort& Port() const { return port; }

protected:
    LineHandle Line() const override { return port.Line(); }

private:
    DeviceComPort port;
};
