#pragma once

#include "io/connection_parameters.h"
#include "io/uecp_io.h"
#include "platform/client_socket.h"

// The IO engine over a TCP connection to the device, which listens.
class TCP_UECP_IO : public UECP_IO {
public:
    explicit TCP_UECP_IO(FrameReader* reader);
    ~TCP_UECP_IO() override;

    // IDS_ERR_OK, IDS_ERR_DEVICE_ALREADY_OPEN or IDS_ERR_CONNECT.
    UECP_IO_Error Open(const TcpConnectionParameters& parameters);
    void Close() override;

    int32_t WriteBytes(const uint8_t* bytes, int32_t length) override;
    int32_t ReadBytes(uint8_t* buffer, int32_t maximum) override;

protected:
    LineHandle Line() const override { return socket.Line(); }

private:
    ClientSocket socket;
    char host[TcpConnectionParameters::kHostSize] = {};
    uint16_t port = 0;
    uint32_t ipAddress = 0;
};
