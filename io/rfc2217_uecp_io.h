#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/connection_parameters.h"
#include "io/rfc2217_connection.h"
#include "io/uecp_io.h"
#include "platform/remote_line_address.h"
#include "platform/serial_open_result.h"

// The IO engine over a serial line at a serial device server that speaks
// RFC 2217 (see RFC2217_Connection). Open sets the remote line to the record's
// rate on a connection that it is given, which outlives it: an update run
// keeps one connection for all its steps, so that no other client takes the
// device server's port while the device restarts. Given none, the transport
// makes a connection of its own, which its Close ends.
class RFC2217_UECP_IO : public UECP_IO {
public:
    // As on a local line, the device is addressed this long after the open.
    static constexpr uint32_t kSettleAfterOpenMs = 100;

    explicit RFC2217_UECP_IO(FrameReader* reader);
    ~RFC2217_UECP_IO() override;

    // Closes first. IDS_ERR_OK or IDS_ERR_CONNECT; LastOpenResult() says why it
    // failed, NegotiationNote() what the server agreed to. `runLine` (if
    // given) must outlive the transport's open.
    UECP_IO_Error Open(const SerialConnectionParameters& parameters,
                       const RemoteLineAddress& address, RFC2217_Connection* runLine = nullptr);
    void Close() override;

    int32_t WriteBytes(const uint8_t* bytes, int32_t length) override;
    int32_t ReadBytes(uint8_t* buffer, int32_t maximum) override;

    const SerialOpenResult& LastOpenResult() const { return line->LastOpenResult(); }
    // One line for the update log: the endpoint, what was agreed and confirmed.
    const std::string& NegotiationNote() const { return line->NegotiationNote(); }
    // The time the server took to confirm the line settings, measured by Open.
    uint32_t RoundTripMs() const { return line->RoundTripMs(); }

protected:
    LineHandle Line() const override { return line->Line(); }

private:
    std::unique_ptr<RFC2217_Connection> ownLine;
    RFC2217_Connection* line = nullptr;
};
