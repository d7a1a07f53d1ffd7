/*
 * Carries UECP frames over an RFC 2217 connection: Open connects and sets the line rate before
 * starting the IO thread, whose WriteBytes and ReadBytes pass straight to the connection.
 */
#include "io/rfc2217_uecp_io.h"

#include "platform/simulated_time.h"

RFC2217_UECP_IO::RFC2217_UECP_IO(FrameReader* reader)
    : UECP_IO(reader), ownLine(std::make_unique<RFC2217_Connection>()), line(ownLine.get()) {}

RFC2217_UECP_IO::~RFC2217_UECP_IO() {
    Close();
}

UECP_IO_Error RFC2217_UECP_IO::Open(const SerialConnectionParameters& parameters,
                                    const RemoteLineAddress& address,
                                    RFC2217_Connection* runLine) {
    Close();
    CopyTimeouts(parameters);
    ClearSendBuffer();
    // A null runLine falls back to the own connection, which Close ends.
    line = runLine != nullptr ? runLine : ownLine.get();
    UECP_IO_Error result = line->Connect(address);
    if (result == IDS_ERR_OK) {
        result = line->SetLine(parameters.lineSettings.BaudRate());
    }
    if (result != IDS_ERR_OK) {
        return result;
    }
    // The thread starts only after this pause, once the rate is confirmed; on failure nothing was
    // started and the port stays closed.
    SleepMilliseconds(kSettleAfterOpenMs);
    Start();
    SetOpen(true);
    return IDS_ERR_OK;
}

void RFC2217_UECP_IO::Close() {
    Stop();
    // A connection of the run's stays: the next open changes its rate once
    // what was sent now has left the remote UART.
    if (line == ownLine.get()) {
        line->Close();
    }
    SetOpen(false);
}

int32_t RFC2217_UECP_IO::WriteBytes(const uint8_t* bytes, int32_t length) {
    return line->Write(bytes, length);
}

int32_t RFC2217_UECP_IO::ReadBytes(uint8_t* buffer, int32_t maximum) {
    return line->Read(buffer, maximum);
}
