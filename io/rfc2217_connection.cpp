/*
 * Keeps one Telnet connection to an RFC 2217 server, along with the negotiation state that both of
 * its users share. Connect repeats Attempt while the server closes at once. Attempt resets that
 * state, opens the stream, asks the claim and agrees on options through ReceiveUntil, which
 * flushes controlOut, decodes what arrives and routes commands through Handle. SetLine waits out
 * the wire time, then ConfirmLine queues the settings and checks each answer. Write and Read
 * encode and decode data, queue option answers in the same controlOut, and keep wireFree and the
 * unanswered flag.
 */
#include "io/rfc2217_connection.h"

#include <thread>

#include "io/com_port_option.h"
#include "platform/simulated_time.h"

namespace {

using telnet::kDo;
using telnet::kDont;
using telnet::kWill;
using telnet::kWont;

// Options we offer to perform, sent as WILL, and options we ask the server to perform, sent as DO;
// the server's own requests are answered from the same lists.
constexpr uint8_t kWantedLocal[] = {telnet::kOptionComPort, telnet::kOptionBinary,
                                    telnet::kOptionSuppressGoAhead};
constexpr uint8_t kWantedRemote[] = {telnet::kOptionBinary, telnet::kOptionSuppressGoAhead};

bool Contains(const uint8_t* begin, const uint8_t* end, uint8_t option) {
    for (const uint8_t* p = begin; p != end; ++p) {
        if (*p == option) {
            return true;
        }
    }
    return false;
}

bool WantedLocally(uint8_t option) {
    return Contains(std::begin(kWantedLocal), std::end(kWantedLocal), option);
}

bool WantedRemotely(uint8_t option) {
    return Contains(std::begin(kWantedRemote), std::end(kWantedRemote), option);
}

// Truncated and never negative: 1.9 ms left gives 1, while 0.9 ms or a passed deadline gives 0,
// which callers take as expiry.
int32_t MsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// Only the two name failures and kFailed keep their own status; refused, timed out and any other
// result count as unreachable.
SerialOpenStatus StatusOf(const TcpConnectResult& result) {
    switch (result.status) {
        case TcpConnectStatus::kNameNotFound:
            return SerialOpenStatus::kRemoteNameNotFound;
        case TcpConnectStatus::kLookupFailed:
            return SerialOpenStatus::kRemoteLookupFailed;
        case TcpConnectStatus::kFailed:
            return SerialOpenStatus::kFailed;
        default:
            return SerialOpenStatus::kRemoteUnreachable;
    }
}

std::string ConnectFailureNote(const TcpConnectResult& result) {
    switch (result.status) {
        case TcpConnectStatus::kNameNotFound:
            return "host name not found";
        case TcpConnectStatus::kLookupFailed:
            return "the host name could not be looked up (" + result.lookupError + ")";
        case TcpConnectStatus::kRefused:
            return "connection refused";
        case TcpConnectStatus::kTimedOut:
            return "no answer to the connection request";
        default:
            return "connection failed";
    }
}

constexpr const char* kLostNote = "the connection to the device server was lost";

}  // namespace

RFC2217_Connection::~RFC2217_Connection() {
    Close();
}

bool RFC2217_Connection::ConnectedTo(const RemoteLineAddress& where) const {
    return connected && address.Text() == where.Text();
}

// Records the status and endpoint and prefixes the note with the endpoint; since it always returns
// IDS_ERR_CONNECT, each failure path can end with return Fail(...).
UECP_IO_Error RFC2217_Connection::Fail(SerialOpenStatus status, int systemError,
                                       std::string note) {
    lastOpenResult = SerialOpenResult{status, systemError, address.Text()};
    negotiationNote = address.Text() + ": " + note;
    return IDS_ERR_CONNECT;
}

UECP_IO_Error RFC2217_Connection::Connect(const RemoteLineAddress& where, const Claim& claim) {
    // An existing connection is reused without negotiating again; a failed stream is reported as
    // lost but is left in place.
    if (ConnectedTo(where)) {
        if (stream.Failed()) {
            return Fail(SerialOpenStatus::kRemoteLost, 0, kLostNote);
        }
        lastOpenResult = SerialOpenResult{SerialOpenStatus::kOk, 0, address.Text()};
        return IDS_ERR_OK;
    }
    // Closes first, so a connection to another address ends only once its sent bytes can have left
    // the remote UART.
    Close();
    address = where;
    // A server that serves one client at a time turns the next one away until
    // it has finished with the one before (sent its last bytes, closed the
    // port); a line closed a moment ago is thus asked again for a while.
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kBusyRetryMs);
    for (;;) {
        const UECP_IO_Error result = Attempt(claim);
        if (result == IDS_ERR_OK) {
            return result;
        }
        stream.Close();
        connected = false;
        // Only kRemoteClosed, a server closing before agreement, is retried; 2000 ms with 50 ms
        // pauses allows at most 40 pauses, and fewer when the attempts themselves take time.
        if (lastOpenResult.status != SerialOpenStatus::kRemoteClosed || Clock::now() >= giveUp) {
            return result;
        }
        SleepMilliseconds(kBusyRetryPauseMs);
    }
}

UECP_IO_Error RFC2217_Connection::Attempt(const Claim& claim) {
    // Resets everything from an earlier attempt; stale bytes in answers are harmless because
    // ConfirmLine reads them only once answered marks them.
    decoder = telnet::Decoder();
    controlOut.clear();
    owedIac = false;
    local.fill(OptionSide{});
    remote.fill(OptionSide{});
    answered.fill(false);
    unanswered.store(false, std::memory_order_release);
    lastOpenResult = SerialOpenResult{SerialOpenStatus::kOk, 0, address.Text()};
    negotiationNote.clear();
    agreedNote.clear();

    const TcpConnectResult connect = stream.Connect(address.host, address.port, kConnectTimeoutMs);
    if (!connect.Ok()) {
        return Fail(StatusOf(connect), connect.systemError, ConnectFailureNote(connect));
    }
    // The claim sees the numeric address the stream reached, not the name asked for, before any
    // option is agreed.
    if (claim) {
        uint16_t port = 0;
        const std::string host = stream.PeerAddress(port);
        const SerialOpenResult claimed = claim(RemoteLineAddress{host, port}.Text());
        if (!claimed.Ok()) {
            return Fail(claimed.status, claimed.systemError,
                        "held by another updater run (" + claimed.devicePath + ")");
        }
    }

    if (!AgreeOnOptions(Clock::now() + std::chrono::milliseconds(kAgreementTimeoutMs))) {
        // A stream that ended first means the server closed it, the one status that Connect
        // retries; otherwise the COM-PORT state picks the message.
        if (stream.Failed()) {
            return Fail(SerialOpenStatus::kRemoteClosed, 0,
                        "the server closed the connection before agreeing to RFC 2217");
        }
        const bool refused = local[telnet::kOptionComPort].refused;
        if (refused || !local[telnet::kOptionComPort].enabled) {
            return Fail(SerialOpenStatus::kRemoteNoRfc2217, 0,
                        refused ? "the server refused the COM-PORT-OPTION (no RFC 2217)"
                                : "the server did not agree to the COM-PORT-OPTION in time "
                                  "(no RFC 2217)");
        }
        return Fail(SerialOpenStatus::kRemoteNoRfc2217, 0,
                    "the server did not agree to binary transmission both ways");
    }
    connected = true;
    wireFree = Clock::now();
    agreedNote = std::string("RFC 2217 agreed (COM-PORT-OPTION, binary both ways") +
                 (local[telnet::kOptionSuppressGoAhead].enabled ? ", suppress-go-ahead" : "") +
                 ")";
    return IDS_ERR_OK;
}

UECP_IO_Error RFC2217_Connection::SetLine(uint32_t rate) {
    if (!connected) {
        return Fail(SerialOpenStatus::kRemoteLost, 0, kLostNote);
    }
    // The bytes of the rate before must leave the remote UART at that rate.
    WaitForWireTime();
    if (stream.Failed()) {
        return Fail(SerialOpenStatus::kRemoteLost, 0, kLostNote);
    }
    baudRate = rate;
    // Only answers to this round count; an answer left over from an earlier SetLine would
    // otherwise satisfy the wait at once.
    answered.fill(false);
    const Clock::time_point asked = Clock::now();
    if (!ConfirmLine(rate, asked + std::chrono::milliseconds(kAgreementTimeoutMs))) {
        if (stream.Failed()) {
            return Fail(SerialOpenStatus::kRemoteLost, 0,
                        std::string(kLostNote) + " while the line was being set");
        }
        return Fail(SerialOpenStatus::kRemoteSettingsRefused, 0, negotiationNote);
    }
    // Measured from before the settings were queued until all six answers were in; WaitForWireTime
    // adds it to wireFree, so a 40 ms confirmation makes the next change or close wait 40 ms
    // longer.
    roundTripMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
    // The bytes sent before this change were already waited out, so nothing is counted as still on
    // the remote wire.
    wireFree = Clock::now();
    lastOpenResult = SerialOpenResult{SerialOpenStatus::kOk, 0, address.Text()};
    negotiationNote = address.Text() + ": " + agreedNote + "; " + std::to_string(rate) +
                      " baud 8N1 without flow control confirmed; " +
                      "server's receive buffer purged; " + std::to_string(roundTripMs) +
                      " ms to confirm";
    return IDS_ERR_OK;
}

bool RFC2217_Connection::AgreeOnOptions(Clock::time_point deadline) {
    // Each request is marked asked, so the server's agreeing reply is taken as an answer and is
    // not answered again.
    for (const uint8_t option : kWantedLocal) {
        local[option].asked = true;
        telnet::AppendOption(controlOut, kWill, option);
    }
    for (const uint8_t option : kWantedRemote) {
        remote[option].asked = true;
        telnet::AppendOption(controlOut, kDo, option);
    }
    // Stops early once any of the three required options is refused, or once all three have had a
    // reply; suppress-go-ahead is not waited for.
    const auto decided = [this] {
        const OptionSide& comPort = local[telnet::kOptionComPort];
        const OptionSide& binaryOut = local[telnet::kOptionBinary];
        const OptionSide& binaryIn = remote[telnet::kOptionBinary];
        return comPort.refused || binaryOut.refused || binaryIn.refused ||
               (!comPort.asked && !binaryOut.asked && !binaryIn.asked);
    };
    ReceiveUntil(deadline, decided);
    return local[telnet::kOptionComPort].enabled && local[telnet::kOptionBinary].enabled &&
           remote[telnet::kOptionBinary].enabled;
}

bool RFC2217_Connection::ConfirmLine(uint32_t rate, Clock::time_point deadline) {
    namespace cpo = com_port_option;
    // These are the codes whose answers must all come back; Handle stores each answer at the index
    // of its command code.
    const uint8_t asked[] = {cpo::kSetBaudRate, cpo::kSetDataSize, cpo::kSetParity,
                             cpo::kSetStopSize, cpo::kSetControl,  cpo::kPurgeData};
    telnet::AppendSubnegotiation(controlOut, telnet::kOptionComPort, cpo::SetBaudRate(rate));
    telnet::AppendSubnegotiation(controlOut, telnet::kOptionComPort,
                                 cpo::Command(cpo::kSetDataSize, 8));
    telnet::AppendSubnegotiation(controlOut, telnet::kOptionComPort,
                                 cpo::Command(cpo::kSetParity, cpo::kParityNone));
    telnet::AppendSubnegotiation(controlOut, telnet::kOptionComPort,
                                 cpo::Command(cpo::kSetStopSize, cpo::kStopSizeOne));
    telnet::AppendSubnegotiation(controlOut, telnet::kOptionComPort,
                                 cpo::Command(cpo::kSetControl, cpo::kControlNoFlowControl));
    // Last, so that nothing the device sent before the new rate reaches us:
    // the data that arrives until its answer is dropped.
    telnet::AppendSubnegotiation(
        controlOut, telnet::kOptionComPort,
        cpo::Command(cpo::kPurgeData, cpo::kPurgeServerReceiveBuffer));
    const auto allAnswered = [this, &asked] {
        for (const uint8_t command : asked) {
            if (!answered[command]) {
                return false;
            }
        }
        return true;
    };
    // On time-out, the note lists the codes of the commands still unanswered, joined by commas.
    if (!ReceiveUntil(deadline, allAnswered)) {
        std::string missing;
        for (const uint8_t command : asked) {
            if (!answered[command]) {
                missing += (missing.empty() ? "" : ", ") + std::to_string(command);
            }
        }
        negotiationNote = "the server did not confirm the line settings in time (commands " +
                          missing + " unanswered)";
        return false;
    }
    // The server answers with the rate it actually set, so any other value counts as a refusal.
    const uint32_t confirmedRate = cpo::BaudRateOf(answers[cpo::kSetBaudRate]);
    if (confirmedRate != rate) {
        negotiationNote = "the server refused " + std::to_string(rate) + " baud (it set " +
                          std::to_string(confirmedRate) + ")";
        return false;
    }
    // An answer counts only when it is exactly one byte equal to the value asked; the purge only
    // has to be answered.
    const auto confirmed = [this](uint8_t command, uint8_t value) {
        return answers[command].size() == 1 && answers[command][0] == value;
    };
    if (!confirmed(cpo::kSetDataSize, 8) || !confirmed(cpo::kSetParity, cpo::kParityNone) ||
        !confirmed(cpo::kSetStopSize, cpo::kStopSizeOne) ||
        !confirmed(cpo::kSetControl, cpo::kControlNoFlowControl)) {
        negotiationNote = "the server refused 8 data bits, no parity, 1 stop bit or no flow "
                          "control";
        return false;
    }
    return true;
}

template <typename Done>
bool RFC2217_Connection::ReceiveUntil(Clock::time_point deadline, Done done) {
    // Each round flushes queued commands before testing done, so answers produced by Handle go out
    // even once done holds; data bytes in chunk are dropped.
    uint8_t chunk[256];
    for (;;) {
        FlushControl();
        if (done()) {
            return true;
        }
        if (stream.Failed()) {
            return false;
        }
        const int n = stream.Receive(chunk, sizeof chunk);
        if (n > 0) {
            commands.clear();
            decoder.Decode(chunk, static_cast<size_t>(n), commands);
            for (const telnet::Command& command : commands) {
                Handle(command);
            }
            continue;
        }
        // Once the deadline has passed, done decides the result one last time.
        const int32_t left = MsUntil(deadline);
        if (left == 0) {
            return done();
        }
        // The second argument tells the wait whether queued commands still wait to be sent.
        waiter.Wait(stream.Line(), !controlOut.empty(), left);
    }
}

void RFC2217_Connection::Handle(const telnet::Command& command) {
    if (command.kind == telnet::Command::Kind::kOption) {
        HandleOption(command.verb, command.option);
        return;
    }
    // Line-state and modem-state notifications, and the server's requests
    // (such as its signature), need nothing from us.
    if (command.option != telnet::kOptionComPort || command.payload.empty()) {
        return;
    }
    // An answer's code is the command plus kServerAnswerOffset: offset plus k is stored at index
    // k, and codes outside the hundred slots are dropped.
    const uint8_t code = command.payload[0];
    if (code < com_port_option::kServerAnswerOffset ||
        code >= com_port_option::kServerAnswerOffset + answers.size()) {
        return;
    }
    const size_t index = code - com_port_option::kServerAnswerOffset;
    // The bytes after the code form the value, and a later answer to the same command overwrites
    // it.
    answers[index].assign(command.payload.begin() + 1, command.payload.end());
    answered[index] = true;
}

void RFC2217_Connection::HandleOption(uint8_t verb, uint8_t option) {
    if (verb == kDo || verb == kDont) {
        AnswerOption(local[option], option, verb == kDo, WantedLocally(option), kWill, kWont);
    } else {
        AnswerOption(remote[option], option, verb == kWill, WantedRemotely(option), kDo, kDont);
    }
}

// Our side answers DO/DONT with WILL/WONT, theirs WILL/WONT with DO/DONT; a
// request that only confirms what was asked or already holds gets no answer,
// so that the two sides never loop.
void RFC2217_Connection::AnswerOption(OptionSide& side, uint8_t option, bool askedOn,
                                      bool wanted, uint8_t agree, uint8_t refuse) {
    // Agrees only to an unsolicited request; when our request was out or the option already holds,
    // this reply just confirms it.
    if (askedOn && wanted) {
        if (!side.enabled && !side.asked) {
            telnet::AppendOption(controlOut, agree, option);
        }
        side.enabled = true;
    } else if (askedOn) {
        telnet::AppendOption(controlOut, refuse, option);
    } else {
        if (side.enabled && !side.asked) {
            telnet::AppendOption(controlOut, refuse, option);
        }
        side.refused = side.refused || side.asked || side.enabled;
        side.enabled = false;
    }
    // Any reply ends an outstanding request, and AgreeOnOptions waits for exactly that.
    side.asked = false;
}

bool RFC2217_Connection::FlushControl() {
    // The second half of a doubled 0xFF goes first, since a command byte between the two halves
    // would change the meaning of the data stream.
    if (owedIac) {
        const uint8_t iac = telnet::kIac;
        if (stream.Send(&iac, 1) != 1) {
            return false;
        }
        owedIac = false;
    }
    if (controlOut.empty()) {
        return true;
    }
    // On a partial send, the unsent tail stays queued for the next call.
    const int sent = stream.Send(controlOut.data(), static_cast<int>(controlOut.size()));
    controlOut.erase(controlOut.begin(), controlOut.begin() + sent);
    return controlOut.empty();
}

int32_t RFC2217_Connection::Write(const uint8_t* bytes, int32_t length) {
    if (stream.Failed()) {
        return -1;
    }
    // Data waits until queued commands are out; a return of 0 tells the caller to try again.
    if (length <= 0 || !FlushControl()) {
        return stream.Failed() ? -1 : 0;
    }
    encoded.clear();
    telnet::AppendData(encoded, bytes, static_cast<size_t>(length));
    const int sent = stream.Send(encoded.data(), static_cast<int>(encoded.size()));
    if (sent == 0 && stream.Failed()) {
        return -1;
    }
    // How many of the data bytes went out whole; a 0xFF whose first half went
    // counts as sent, and its second half is owed before anything else.
    int32_t taken = 0;
    int done = 0;
    // Example: data 41 FF 42 encodes to 41 FF FF 42; if the socket takes 2 bytes, 41 counts, FF's
    // first half crosses the limit and sets owedIac, and 2 is returned.
    while (taken < length && done < sent) {
        const int size = bytes[taken] == telnet::kIac ? 2 : 1;
        if (done + size > sent) {
            owedIac = true;
        }
        done += size;
        ++taken;
    }
    if (taken > 0) {
        unanswered.store(true, std::memory_order_release);
        const Clock::time_point now = Clock::now();
        if (wireFree < now) {
            wireFree = now;
        }
        // Each byte takes kBitsPerByte bit times after those before it: 96 bytes at 9600 baud add
        // 1000000 * 10 * 96 / 9600 µs = 100 ms.
        wireFree += std::chrono::microseconds(uint64_t{1000000} * kBitsPerByte *
                                              static_cast<uint64_t>(taken) / baudRate);
    }
    return taken;
}

int32_t RFC2217_Connection::Read(uint8_t* buffer, int32_t maximum) {
    FlushControl();
    for (;;) {
        const int n = stream.Receive(buffer, maximum);
        if (n <= 0) {
            return stream.Failed() ? -1 : 0;
        }
        commands.clear();
        // Decode leaves the data bytes at the front of buffer and returns their count; a chunk
        // that holds only commands leads to another receive instead of returning 0.
        const size_t kept = decoder.Decode(buffer, static_cast<size_t>(n), commands);
        for (const telnet::Command& command : commands) {
            Handle(command);
        }
        FlushControl();
        if (kept > 0) {
            unanswered.store(false, std::memory_order_release);
            return static_cast<int32_t>(kept);
        }
    }
}

void RFC2217_Connection::WaitForWireTime() {
    // The last byte reaches the server half a round trip after it left here,
    // and the remote UART sends it in the wire time after the bytes before it.
    const Clock::time_point gone = wireFree + std::chrono::milliseconds(roundTripMs);
    // Queued commands and an owed 0xFF half go out first, with waits on the line of up to the
    // agreement time-out; a failure or the deadline ends the flush.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAgreementTimeoutMs);
    while (!controlOut.empty() || owedIac) {
        if (!FlushControl() && (stream.Failed() || Clock::now() >= deadline)) {
            break;
        }
        if (!controlOut.empty() || owedIac) {
            waiter.Wait(stream.Line(), true, MsUntil(deadline));
        }
    }
    if (!stream.Failed() && gone > Clock::now()) {
        std::this_thread::sleep_until(gone);
    }
}

void RFC2217_Connection::Close() {
    // Only a live connection waits; the send queue belongs to the stream being closed and is
    // dropped with it.
    if (connected) {
        WaitForWireTime();
    }
    stream.Close();
    connected = false;
    controlOut.clear();
    owedIac = false;
}
