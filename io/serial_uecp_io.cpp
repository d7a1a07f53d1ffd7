/*
 * Opens a local serial port and runs the shared IO thread over it; Open first closes any earlier
 * port.
 */
#include "io/serial_uecp_io.h"

#include "platform/simulated_time.h"

Serial_UECP_IO::Serial_UECP_IO(FrameReader* reader) : UECP_IO(reader) {}

Serial_UECP_IO::~Serial_UECP_IO() {
    Close();
}

UECP_IO_Error Serial_UECP_IO::Open(const SerialConnectionParameters& parameters) {
    Close();
    CopyTimeouts(parameters);
    if (!port.Open(parameters.comPort, &parameters.lineSettings)) {
        return IDS_ERR_CONNECT;
    }
    // Start comes after the settle pause, so no byte is sent or read before the line has settled.
    SleepMilliseconds(kSettleAfterOpenMs);
    Start();
    SetOpen(true);
    return IDS_ERR_OK;
}

void Serial_UECP_IO::Close() {
    Stop();
    port.Close();
    SetOpen(false);
}

int32_t Serial_UECP_IO::WriteBytes(const uint8_t* bytes, int32_t length) {
    return port.Write(bytes, length);
}

int32_t Serial_UECP_IO::ReadBytes(uint8_t* buffer, int32_t maximum) {
    return port.Read(buffer, maximum);
}
