/*
 * Connects a TCP client socket to the device and runs the shared IO thread over it. Unlike the
 * serial transport, Open refuses while open instead of closing first.
 */
#include "io/tcp_uecp_io.h"

#include <cstring>

TCP_UECP_IO::TCP_UECP_IO(FrameReader* reader) : UECP_IO(reader) {}

TCP_UECP_IO::~TCP_UECP_IO() {
    Close();
}

UECP_IO_Error TCP_UECP_IO::Open(const TcpConnectionParameters& parameters) {
    if (IsOpen()) {
        return IDS_ERR_DEVICE_ALREADY_OPEN;
    }
    CopyTimeouts(parameters);
    port = parameters.port;
    ipAddress = parameters.ipAddress;
    std::memcpy(host, parameters.host, sizeof host);
    // The host is copied whole and then terminated by force, so an unterminated parameter cannot
    // run past the array.
    host[sizeof host - 1] = '\0';
    ClearSendBuffer();
    // A numeric address is used when set; 0 or kNoAddress falls back to the host name.
    if (ipAddress != 0 && ipAddress != ClientSocket::kNoAddress) {
        socket.SetAddress(ipAddress, port);
    } else {
        socket.SetHost(host, port);
    }
    if (!socket.Connect(connectTimeoutMs)) {
        return IDS_ERR_CONNECT;
    }
    SetOpen(true);
    Start();
    return IDS_ERR_OK;
}

void TCP_UECP_IO::Close() {
    Stop();
    socket.Close();
    SetOpen(false);
}

int32_t TCP_UECP_IO::WriteBytes(const uint8_t* bytes, int32_t length) {
    return socket.Send(bytes, length);
}

int32_t TCP_UECP_IO::ReadBytes(uint8_t* buffer, int32_t maximum) {
    return socket.Receive(buffer, maximum);
}
