#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "io/telnet_codec.h"
#include "platform/line_handle.h"
#include "platform/line_waiter.h"
#include "platform/remote_line_address.h"
#include "platform/serial_open_result.h"
#include "platform/tcp_stream.h"

// One connection to a serial device server that speaks RFC 2217, for as long
// as its owner keeps it: an update run keeps one from its connection check to
// its end, so that no other client can take the server's port while the
// device restarts, and changes the remote line's rate on it as it goes.
//
// Connect reaches the server and agrees on the COM-PORT-OPTION and binary
// transmission both ways; SetLine sets the remote line to a rate 8N1 without
// flow control, waits for the server to confirm each setting, and purges the
// server's receive buffer, as opening a local port flushes its input. The
// remote UART sends what it is given at the line's rate and RFC 2217 has no
// drain: a rate is changed, and the connection ended, only once the bytes
// sent can have left the remote UART.
//
// The owner's thread calls everything but Write, Read and Line, which the IO
// thread of the transport open on the line calls meanwhile.
class RFC2217_Connection {
public:
    static constexpr uint32_t kConnectTimeoutMs = 3000;
    // For each stage of the agreement: the options, then the line settings.
    static constexpr uint32_t kAgreementTimeoutMs = 3000;
    // How long a server that closes the connection at once is asked again,
    // and the pause between two attempts.
    static constexpr uint32_t kBusyRetryMs = 2000;
    static constexpr uint32_t kBusyRetryPauseMs = 50;
    // Start, 8 data and 1 stop bit.
    static constexpr uint32_t kBitsPerByte = 10;

    // Told the endpoint as reached ("rfc2217://127.0.0.1:4001", the numeric
    // address the connection went to) before anything is agreed; a refusal
    // ends the connection with its result.
    using Claim = std::function<SerialOpenResult(const std::string& reachedEndpoint)>;

    RFC2217_Connection() = default;
    ~RFC2217_Connection();
    RFC2217_Connection(const RFC2217_Connection&) = delete;
    RFC2217_Connection& operator=(const RFC2217_Connection&) = delete;

    // Nothing when already connected to `address` (lost or not: a lost
    // connection is only ended by Close). IDS_ERR_OK or IDS_ERR_CONNECT;
    // LastOpenResult() says why it failed, NegotiationNote() what was agreed.
    UECP_IO_Error Connect(const RemoteLineAddress& address, const Claim& claim = {});
    // Sets the line; IDS_ERR_OK or IDS_ERR_CONNECT as Connect.
    UECP_IO_Error SetLine(uint32_t rate);
    // Waits until what was sent can have left the remote UART, then ends the
    // connection. Harmless when not connected.
    void Close();

    bool Connected() const { return connected; }
    bool ConnectedTo(const RemoteLineAddress& address) const;
    // The server closed the connection, or it failed.
    bool Lost() const { return stream.Failed(); }
    // No data byte has come back since the latest data bytes went out: what
    // was sent is unanswered, by the device or by its server (stopped, hung,
    // or its serial side dead), while the connection itself stands.
    bool Unanswered() const { return unanswered.load(std::memory_order_acquire); }

    // The IO thread's primitives: data bytes accepted or received (never a
    // command); -1 once the connection has ended or failed.
    int32_t Write(const uint8_t* bytes, int32_t length);
    int32_t Read(uint8_t* buffer, int32_t maximum);
    LineHandle Line() const { return stream.Line(); }

    const SerialOpenResult& LastOpenResult() const { return lastOpenResult; }
    // One line for the update log: the endpoint, what was agreed and confirmed.
    const std::string& NegotiationNote() const { return negotiationNote; }
    // The time the server took to confirm the latest line settings.
    uint32_t RoundTripMs() const { return roundTripMs; }

private:
    using Clock = std::chrono::steady_clock;

    // Where one Telnet option stands, on one side (RFC 1143's states, without
    // the queue: every option here is asked for once).
    struct OptionSide {
        bool enabled = false;
        bool asked = false;    // our request is out, its answer not yet in
        bool refused = false;  // the peer said no
    };

    UECP_IO_Error Attempt(const Claim& claim);
    UECP_IO_Error Fail(SerialOpenStatus status, int systemError, std::string note);
    bool AgreeOnOptions(Clock::time_point deadline);
    bool ConfirmLine(uint32_t rate, Clock::time_point deadline);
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
    LineWaiter waiter;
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
    // Set by the IO thread's Write, cleared by its Read; read by the owner.
    std::atomic<bool> unanswered{false};
    std::string agreedNote;
    SerialOpenResult lastOpenResult;
    std::string negotiationNote;
};
