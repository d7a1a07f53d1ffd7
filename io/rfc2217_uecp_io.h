#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "io/connection_parameters.h"
#include "io/telnet_codec.h"
#include "io/uecp_io.h"
#include "platform/line_waiter.h"
#include "platform/remote_line_address.h"
#include "platform/serial_open_result.h"
#include "platform/tcp_stream.h"

// The IO engine over a serial line at a serial device server that speaks
// RFC 2217. Open connects, agrees on the COM-PORT-OPTION and binary
// transmission both ways, sets the remote line to the record's rate 8N1
// without flow control and waits for the server to confirm each setting, then
// purges the server's receive buffer, as opening a local port flushes its
// input. Every open is a connection of its own: device servers commonly serve
// one client at a time, and the controller closes the line between steps.
//
// The remote UART sends what it is given at the line's rate, and RFC 2217 has
// no drain: Close waits until the bytes sent can have left the remote UART
// before it ends the connection (and with it, for the next open, the rate).
class RFC2217_UECP_IO : public UECP_IO {
public:
    static constexpr uint32_t kConnectTimeoutMs = 3000;
    // For each stage of the agreement: the options, then the line settings.
    static constexpr uint32_t kAgreementTimeoutMs = 3000;
    // How long a server that closes the connection at once is asked again,
    // and the pause between two attempts.
    static constexpr uint32_t kBusyRetryMs = 2000;
    static constexpr uint32_t kBusyRetryPauseMs = 50;
    // As on a local line, the device is addressed this long after the open.
    static constexpr uint32_t kSettleAfterOpenMs = 100;
    // Start, 8 data and 1 stop bit.
    static constexpr uint32_t kBitsPerByte = 10;

    explicit RFC2217_UECP_IO(FrameReader* reader);
    ~RFC2217_UECP_IO() override;

    // Closes first. IDS_ERR_OK or IDS_ERR_CONNECT; LastOpenResult() says why it
    // failed, NegotiationNote() what the server agreed to.
    UECP_IO_Error Open(const SerialConnectionParameters& parameters,
                       const RemoteLineAddress& address);
    void Close() override;

    int32_t WriteBytes(const uint8_t* bytes, int32_t length) override;
    int32_t ReadBytes(uint8_t* buffer, int32_t maximum) override;

    const SerialOpenResult& LastOpenResult() const { return lastOpenResult; }
    // One line for the update log: the endpoint, what was agreed and confirmed.
    const std::string& NegotiationNote() const { return negotiationNote; }
    // The time the server took to confirm the line settings, measured by Open.
    uint32_t RoundTripMs() const { return roundTripMs; }
    // The server closed the connection, or it failed, since the open.
    bool LineLost() const { return stream.Failed(); }

protected:
    LineHandle Line() const override { return stream.Line(); }

private:
    using Clock = std::chrono::steady_clock;

    // Where one Telnet option stands, on one side (RFC 1143's states, without
    // the queue: every option here is asked for once).
    struct OptionSide {
        bool enabled = false;
        bool asked = false;    // our request is out, its answer not yet in
        bool refused = false;  // the peer said no
    };

    UECP_IO_Error Attempt();
    UECP_IO_Error Fail(SerialOpenStatus status, int systemError, std::string note);
    bool AgreeOnOptions(Clock::time_point deadline);
    bool SetLine(uint32_t rate, Clock::time_point deadline);
    // Reads and handles what arrives until `done` holds, the deadline passes or
    // the connection ends; data bytes are dropped. True when `done` held.
    template <typename Done>
    bool ReceiveUntil(Clock::time_point deadline, Done done);
    void Handle(const telnet::Command& command);
    void HandleOption(uint8_t verb, uint8_t option);
    void AnswerOption(OptionSide& side, uint8_t option, bool askedOn, bool wanted, uint8_t agree,
                      uint8_t refuse);
    // Sends the owed half of a doubled 0xFF and queued commands; true when
    // nothing of them is left.
    bool FlushControl();
    void WaitForWireTime();

    TcpStream stream;
    LineWaiter openWaiter;
    telnet::Decoder decoder;
    std::vector<telnet::Command> commands;
    std::vector<uint8_t> controlOut;
    std::vector<uint8_t> encoded;
    // The socket took the first 0xFF of a doubled one but not the second.
    bool owedIac = false;
    std::array<OptionSide, 256> local{};
    std::array<OptionSide, 256> remote{};
    // The server's latest answer to each COM-PORT-OPTION command, by command.
    std::array<std::vector<uint8_t>, 100> answers{};
    std::array<bool, 100> answered{};

    RemoteLineAddress address;
    uint32_t baudRate = 9600;
    uint32_t roundTripMs = 0;
    // When the remote UART has sent the last byte handed to the connection.
    Clock::time_point wireFree{};
    bool connected = false;
    SerialOpenResult lastOpenResult;
    std::string negotiationNote;
};
