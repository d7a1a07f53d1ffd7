#pragma once

#include <cstdint>
#include <cstring>

#include "platform/serial_line_settings.h"

enum class TransportType : int32_t { None = 0, Tcp = 1, Serial = 2 };

// What selects and configures a transport. The controller fills a record, the
// message handler keeps a copy and hands it to the transport's Open.
struct ConnectionParameters {
    TransportType type = TransportType::None;
    uint32_t connectTimeoutMs = 1000;  // establishing a TCP connection
    uint32_t readTimeoutMs = 1000;     // waiting for an answer (handler and controller)
    uint32_t sendTimeoutMs = 1000;     // Send: the send lock and the drain of the frame
};

struct TcpConnectionParameters : ConnectionParameters {
    static constexpr int kHostSize = 512;

    TcpConnectionParameters() {
        type = TransportType::Tcp;
        connectTimeoutMs = 5000;
        readTimeoutMs = 3000;
        sendTimeoutMs = 3000;
        std::strcpy(host, "127.0.0.1");
    }

    // Copies name, cut to fit the field.
    void SetHost(const char* name) {
        const std::size_t length = name != nullptr ? strnlen(name, kHostSize - 1) : 0;
        std::memcpy(host, name != nullptr ? name : "", length);
        host[length] = '\0';
    }

    char host[kHostSize] = {};  // host name or dotted IPv4 address
    uint32_t ipAddress = 0;     // network byte order; 0 or 0xFFFFFFFF: resolve host
    uint16_t port = 6666;       // host byte order
};

struct SerialConnectionParameters : ConnectionParameters {
    SerialConnectionParameters() : lineSettings(DefaultSerialLineSettings()) {
        type = TransportType::Serial;
        connectTimeoutMs = 500;
        readTimeoutMs = 2000;
        sendTimeoutMs = 2000;
    }

    void SetBaudRate(uint32_t rate) { lineSettings.SetBaudRate(rate); }

    uint8_t comPort = 1;  // 1 is COM1
    SerialLineSettings lineSettings;
};
