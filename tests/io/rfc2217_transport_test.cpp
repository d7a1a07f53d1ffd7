// The remote-line transport against a small Telnet server on loopback that
// plays the device server: what it agrees to, confirms and sends is set by
// each test, and it keeps what it received.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "io/com_port_option.h"
#include "io/rfc2217_uecp_io.h"
#include "io/telnet_codec.h"
#include "tests/support/loopback_listener.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

// How the test server treats a client; each test sets the fields it needs, and the rest keep these
// defaults.
struct ServerBehaviour {
    // With false, a client's WILL for the COM-PORT-OPTION is answered with DONT.
    bool agreesToComPort = true;
    uint32_t confirmedRate = 0;      // 0: the rate asked for
    // connections counts every accept, so with 2 the third connection is the first one served.
    int connectionsClosedAtOnce = 0;  // a server busy with another client
    // The length of the rate in the answer to SET-BAUDRATE: 4, or 8 with four
    // zero bytes after it (as servers on 64-bit hosts send), or too short.
    size_t rateAnswerBytes = 4;
};

class TelnetTestServer {
public:
    // The thread starts in the constructor body, after every member it uses has been constructed.
    explicit TelnetTestServer(ServerBehaviour how) : behaviour(how) {
        thread = std::thread([this] { Serve(); });
    }
    ~TelnetTestServer() {
        // Serve and Talk check stopping in their loops, so setting it lets the join return.
        stopping = true;
        thread.join();
    }

    RemoteLineAddress Address() const {
        // Always the IPv4 loopback address with the listener's port, so devicePath checks can
        // compare against its Text.
        return RemoteLineAddress{"127.0.0.1", listener.Port()};
    }

    // Sends raw bytes (already in Telnet form) to the connected client.
    bool SendRaw(const Bytes& bytes) {
        // Holding the lock keeps Talk from closing or resetting peer during the send. MSG_NOSIGNAL
        // makes a send to a closed peer fail instead of raising SIGPIPE.
        std::lock_guard<std::mutex> guard(lock);
        return peer >= 0 && ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(bytes.size());
    }

    // Each accessor returns a copy taken under the lock, so the caller can inspect it while the
    // serving thread keeps appending.
    Bytes Data() {
        std::lock_guard<std::mutex> guard(lock);
        return data;
    }
    Bytes Raw() {
        std::lock_guard<std::mutex> guard(lock);
        return raw;
    }
    std::vector<telnet::Command> Commands() {
        std::lock_guard<std::mutex> guard(lock);
        return commands;
    }
    int Connections() const { return connections.load(); }

    // Ends the client's connection, as a server that goes away does.
    void DropClient() {
        std::lock_guard<std::mutex> guard(lock);
        // shutdown rather than close: Talk's recv then sees the end of the stream, leaves its loop
        // and closes the socket itself under the lock.
        if (peer >= 0) {
            ::shutdown(peer, SHUT_RDWR);
        }
    }

private:
    void Serve() {
        while (!stopping) {
            // A negative result means no client arrived, and the loop goes round to recheck
            // stopping.
            const int client = listener.Accept(10);
            if (client < 0) {
                continue;
            }
            // The count before the increment is compared. With connectionsClosedAtOnce at 2,
            // accepts 0 and 1 are turned away and accept 2 is served, leaving Connections at 3.
            if (connections++ < behaviour.connectionsClosedAtOnce) {
                const Bytes busy = {'B', 'u', 's', 'y', '\r', '\n'};
                // The result is ignored because the client is closed either way.
                [[maybe_unused]] const ssize_t sent = ::send(client, busy.data(), busy.size(), MSG_NOSIGNAL);
                ::close(client);
                continue;
            }
            // Only one client is served at a time; later clients wait in the listener until Talk
            // returns.
            Talk(client);
        }
    }

    void Talk(int client) {
        {
            // Each connection starts with empty records, so the accessors show only the current
            // client's traffic.
            std::lock_guard<std::mutex> guard(lock);
            peer = client;
            raw.clear();
            data.clear();
            commands.clear();
        }
        // An option the client does not want, offered unasked.
        Bytes hello;
        // Option 1 is offered first, and the tests expect the client to answer it with DONT.
        telnet::AppendOption(hello, telnet::kWill, 1);
        SendRaw(hello);
        telnet::Decoder decoder;
        uint8_t chunk[512];
        while (!stopping) {
            pollfd p{client, POLLIN, 0};
            // The 10 ms wait lets the loop notice stopping even while the client is silent.
            if (::poll(&p, 1, 10) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            // Zero means the client closed, and a negative value means an error or the shutdown
            // from DropClient; either ends the connection.
            if (n <= 0) {
                break;
            }
            std::vector<telnet::Command> got;
            // The raw bytes are copied first because the decoded data bytes are then read back
            // from the front of chunk.
            Bytes received(chunk, chunk + n);
            // The decoder is declared outside the loop, so its state carries over from one chunk
            // to the next.
            const size_t kept = decoder.Decode(chunk, static_cast<size_t>(n), got);
            {
                std::lock_guard<std::mutex> guard(lock);
                raw.insert(raw.end(), received.begin(), received.end());
                data.insert(data.end(), chunk, chunk + kept);
                commands.insert(commands.end(), got.begin(), got.end());
            }
            for (const telnet::Command& command : got) {
                // Replies go out after the lock is released, because SendRaw takes the same lock.
                Answer(command);
            }
        }
        // peer is reset under the lock, so SendRaw and DropClient never use a closed descriptor.
        std::lock_guard<std::mutex> guard(lock);
        ::close(client);
        peer = -1;
    }

    void Answer(const telnet::Command& command) {
        Bytes reply;
        // WILL is answered with DO, or with DONT for a refused COM-PORT-OPTION, and DO is answered
        // with WILL; WONT and DONT get no reply.
        if (command.kind == telnet::Command::Kind::kOption) {
            const bool comPort = command.option == telnet::kOptionComPort;
            if (command.verb == telnet::kWill) {
                telnet::AppendOption(reply, comPort && !behaviour.agreesToComPort ? telnet::kDont
                                                                                  : telnet::kDo,
                                     command.option);
            } else if (command.verb == telnet::kDo) {
                telnet::AppendOption(reply, telnet::kWill, command.option);
            }
        } else if (command.option == telnet::kOptionComPort && !command.payload.empty()) {
            Bytes answer = command.payload;
            answer[0] = static_cast<uint8_t>(answer[0] + com_port_option::kServerAnswerOffset);
            // With confirmedRate set, the rate answer carries that rate instead of the one asked
            // for, which the client must treat as a refusal.
            if (command.payload[0] == com_port_option::kSetBaudRate && behaviour.confirmedRate != 0) {
                answer = com_port_option::SetBaudRate(behaviour.confirmedRate);
                answer[0] = com_port_option::kSetBaudRate + com_port_option::kServerAnswerOffset;
            }
            if (command.payload[0] == com_port_option::kSetBaudRate) {
                // Sizes the rate part to rateAnswerBytes: 4 leaves the four rate bytes, 8 appends
                // four zero bytes, and 3 cuts off the last byte.
                answer.resize(1 + behaviour.rateAnswerBytes, 0);
            }
            telnet::AppendSubnegotiation(reply, telnet::kOptionComPort, answer);
        }
        if (!reply.empty()) {
            SendRaw(reply);
        }
    }

    ServerBehaviour behaviour;
    LoopbackListener listener;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::mutex lock;
    int peer = -1;
    Bytes raw;
    Bytes data;
    std::vector<telnet::Command> commands;
    std::thread thread;
};

// The 500 ms read and send timeouts keep a stuck exchange from holding a test for long.
SerialConnectionParameters AtRate(uint32_t rate) {
    SerialConnectionParameters parameters;
    parameters.SetBaudRate(rate);
    parameters.readTimeoutMs = 500;
    parameters.sendTimeoutMs = 500;
    return parameters;
}

// True if any option command in the list has this verb and option.
bool HasOption(const std::vector<telnet::Command>& commands, uint8_t verb, uint8_t option) {
    for (const telnet::Command& c : commands) {
        if (c.kind == telnet::Command::Kind::kOption && c.verb == verb && c.option == option) {
            return true;
        }
    }
    return false;
}

TEST(Rfc2217Transport, OpenAgreesOnTheOptionsAndSetsTheLine) {
    TelnetTestServer server({});
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    // The note is streamed on failure so that the reason shows in the test output.
    ASSERT_EQ(io.Open(AtRate(38400), server.Address()), IDS_ERR_OK) << io.NegotiationNote();
    EXPECT_TRUE(io.IsOpen());
    // The note includes the measured round trip, so the expected text reads it from RoundTripMs
    // rather than fixing a number.
    EXPECT_EQ(io.NegotiationNote(),
              "rfc2217://127.0.0.1:" + std::to_string(server.Address().port) +
                  ": RFC 2217 agreed (COM-PORT-OPTION, binary both ways, suppress-go-ahead); "
                  "38400 baud 8N1 without flow control confirmed; server's receive buffer "
                  "purged; " +
                  std::to_string(io.RoundTripMs()) + " ms to confirm");

    const std::vector<telnet::Command> commands = server.Commands();
    EXPECT_TRUE(HasOption(commands, telnet::kWill, telnet::kOptionComPort));
    EXPECT_TRUE(HasOption(commands, telnet::kWill, telnet::kOptionBinary));
    EXPECT_TRUE(HasOption(commands, telnet::kDo, telnet::kOptionBinary));
    EXPECT_TRUE(HasOption(commands, telnet::kDont, 1)) << "the unwanted echo is refused";
    std::vector<Bytes> settings;
    for (const telnet::Command& c : commands) {
        if (c.kind == telnet::Command::Kind::kSubnegotiation) {
            settings.push_back(c.payload);
        }
    }
    // The six COM-PORT-OPTION settings in the order sent. The first carries 38400 as four bytes,
    // most significant first (0x00 0x00 0x96 0x00), and the rest match what the note reports.
    EXPECT_EQ(settings, (std::vector<Bytes>{{1, 0x00, 0x00, 0x96, 0x00},
                                            {2, 8},
                                            {3, 1},
                                            {4, 1},
                                            {5, 1},
                                            {12, 1}}));
    // The open sends only Telnet commands and never data bytes.
    EXPECT_TRUE(server.Data().empty());
}

// Every UECP frame ends with 0xFF: doubled on the way out, single on the way in,
// and a notification or an answer inside a frame never reaches the assembler.
TEST(Rfc2217Transport, FramesCrossWithTheirFFBytesAndWithoutTheCommands) {
    TelnetTestServer server({});
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(AtRate(115200), server.Address()), IDS_ERR_OK) << io.NegotiationNote();
    RecordingHook hook;
    // Attached after the open, so the hook sees only the frame exchange.
    hook.Attach(HookRegistry::Instance());

    const Bytes frame = {0xFE, 0x00, 0x00, 0x01, 0x03, 0x50, 0xFF, 0xFF, 0x12, 0x34, 0xFF};
    ASSERT_EQ(io.Send(frame.data(), static_cast<int32_t>(frame.size())), IDS_ERR_OK);
    ASSERT_TRUE(WaitUntil([&] { return server.Data().size() >= frame.size(); }));
    // Data holds what the server decoded, so a 0xFF that was doubled on the wire counts once here.
    EXPECT_EQ(server.Data(), frame);
    Bytes wire;
    // Encodes the frame the way the client must have sent it and checks that it is the tail of the
    // raw stream.
    telnet::AppendData(wire, frame.data(), frame.size());
    const Bytes raw = server.Raw();
    ASSERT_GE(raw.size(), wire.size());
    EXPECT_EQ(Bytes(raw.end() - static_cast<long>(wire.size()), raw.end()), wire);

    // The reply comes cut in three, with a modem-state notification and a
    // repeated answer between its bytes, and a doubled 0xFF cut in half.
    ASSERT_TRUE(server.SendRaw({0xFE, 0x00, 0x00, 0x01, 0x02, 0xFF, 0xFA, 44, 107, 0x30, 0xFF,
                                0xF0, 0x18}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.SendRaw({0x00, 0xAB, 0xFF, 0xFA, 44, 112, 1, 0xFF, 0xF0, 0xCD, 0xFF}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.SendRaw({0xFF}));
    // The frame completes only with the third chunk, once the doubled 0xFF is whole.
    ASSERT_TRUE(WaitUntil([&] { return reader.Count() == 1; }));
    EXPECT_EQ(reader.Frames()[0],
              (Bytes{0xFE, 0x00, 0x00, 0x01, 0x02, 0x18, 0x00, 0xAB, 0xCD, 0xFF}));

    // The frame log sees the data bytes, in either direction, never Telnet's.
    Bytes sent;
    Bytes received;
    for (const RecordingHook::Chunk& chunk : hook.Chunks()) {
        Bytes& into = chunk.direction == IODirection::Sent ? sent : received;
        into.insert(into.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    EXPECT_EQ(sent, frame);
    // received must equal the delivered frame, so no Telnet command byte reached the hook.
    EXPECT_EQ(received, reader.Frames()[0]);
}

TEST(Rfc2217Transport, SendsEveryFFDoubled) {
    TelnetTestServer server({});
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(AtRate(115200), server.Address()), IDS_ERR_OK) << io.NegotiationNote();
    const size_t before = server.Raw().size();
    // Three of the five bytes are 0xFF, and each goes out as 0xFF 0xFF, so eight bytes reach the
    // wire.
    const Bytes frame = {0xFE, 0xFF, 0x01, 0xFF, 0xFF};
    ASSERT_EQ(io.Send(frame.data(), static_cast<int32_t>(frame.size())), IDS_ERR_OK);
    // Counts only the bytes after the open's negotiation, whose size was taken into before.
    ASSERT_TRUE(WaitUntil([&] { return server.Raw().size() >= before + 8; }));
    const Bytes raw = server.Raw();
    EXPECT_EQ(Bytes(raw.begin() + static_cast<long>(before), raw.end()),
              (Bytes{0xFE, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct RefusalCase {
    const char* name;
    ServerBehaviour behaviour;
    SerialOpenStatus status;
    // A piece of text looked for inside NegotiationNote.
    const char* note;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Rfc2217Refusal : public testing::TestWithParam<RefusalCase> {};

// A server that will not give the line is a clear error at once, and nothing
// but Telnet reached it.
TEST_P(Rfc2217Refusal, IsAClearErrorBeforeAnyData) {
    const RefusalCase& c = GetParam();
    TelnetTestServer server(c.behaviour);
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    // The refusal must come from the server's answers, not from a timeout, hence the one-second
    // bound.
    const auto start = Clock::now();
    EXPECT_EQ(io.Open(AtRate(115200), server.Address()), IDS_ERR_CONNECT);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(io.IsOpen());
    EXPECT_EQ(io.LastOpenResult().status, c.status);
    // devicePath holds the server's address as Address().Text() renders it.
    EXPECT_EQ(io.LastOpenResult().devicePath, server.Address().Text());
    EXPECT_NE(io.NegotiationNote().find(c.note), std::string::npos) << io.NegotiationNote();
    EXPECT_TRUE(server.Data().empty());
    const Bytes frame = {0xFE, 0x01, 0xFF};
    // A refused open leaves no line, so a send reports the device as not open.
    EXPECT_EQ(io.Send(frame.data(), 3), IDS_ERR_DEVICE_NOT_OPEN);
}

// The fields follow ServerBehaviour's order. {false, 0, 0} refuses the COM-PORT-OPTION, and {true,
// 9600, 0} agrees but confirms 9600 when 115200 was asked for.
INSTANTIATE_TEST_SUITE_P(
    Servers, Rfc2217Refusal,
    testing::Values(RefusalCase{"NoComPortOption",
                                {false, 0, 0},
                                SerialOpenStatus::kRemoteNoRfc2217,
                                "refused the COM-PORT-OPTION"},
                    RefusalCase{"OtherRate",
                                {true, 9600, 0},
                                SerialOpenStatus::kRemoteSettingsRefused,
                                "refused 115200 baud (it set 9600)"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(Rfc2217Transport, NothingListeningIsUnreachableAtOnce) {
    uint16_t port = 0;
    {
        // The server is destroyed at the end of this block, so nothing accepts on its port when
        // the open tries it.
        TelnetTestServer gone({});
        port = gone.Address().port;
    }
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    const auto start = Clock::now();
    // A refused TCP connect must be reported at once, well inside the second allowed.
    EXPECT_EQ(io.Open(AtRate(9600), RemoteLineAddress{"127.0.0.1", port}), IDS_ERR_CONNECT);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(io.LastOpenResult().status, SerialOpenStatus::kRemoteUnreachable);
    EXPECT_NE(io.NegotiationNote().find("connection refused"), std::string::npos);
}

// A server with one client at a time turns the next away until it is done with
// the one before: the open asks again.
TEST(Rfc2217Transport, AServerStillBusyIsAskedAgain) {
    // The first two connections are turned away as busy, and the open must retry until the third
    // is served.
    TelnetTestServer server({true, 0, 2});
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    EXPECT_EQ(io.Open(AtRate(9600), server.Address()), IDS_ERR_OK) << io.NegotiationNote();
    EXPECT_EQ(server.Connections(), 3);
}

// RFC 2217 has no drain: the close waits until the remote UART can have sent
// what was handed to it, so the next rate does not cut it off.
TEST(Rfc2217Transport, CloseWaitsForTheWireTimeOfWhatWasSent) {
    TelnetTestServer server({});
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(AtRate(9600), server.Address()), IDS_ERR_OK) << io.NegotiationNote();
    // At 9600 baud with 8N1, each byte takes ten bits, so 240 bytes are 2400 bits and take 250 ms.
    const Bytes frame = FrameOfLength(240);  // 250 ms at 9600 baud
    const auto start = Clock::now();
    ASSERT_EQ(io.Send(frame.data(), static_cast<int32_t>(frame.size())), IDS_ERR_OK);
    // Close does not return until that wire time has passed since the send.
    io.Close();
    EXPECT_GE(MsSince(start), 250);
    EXPECT_FALSE(io.IsOpen());
    // The server's thread takes the bytes in its own time.
    ASSERT_TRUE(WaitUntil([&] { return server.Data().size() >= frame.size(); }));
    EXPECT_EQ(server.Data(), frame);
}

// bytes is the length of the rate part in the server's answer; accepted says whether the open
// should succeed with it.
struct RateAnswerCase {
    const char* name;
    size_t bytes;
    bool accepted;
};

class Rfc2217RateAnswer : public testing::TestWithParam<RateAnswerCase> {};

// The rate is read from the first four bytes of the answer, whatever follows.
TEST_P(Rfc2217RateAnswer, IsReadFromItsFirstFourBytes) {
    const RateAnswerCase& c = GetParam();
    ServerBehaviour behaviour;
    behaviour.rateAnswerBytes = c.bytes;
    TelnetTestServer server(behaviour);
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    EXPECT_EQ(io.Open(AtRate(115200), server.Address()), c.accepted ? IDS_ERR_OK : IDS_ERR_CONNECT)
        << io.NegotiationNote();
    if (!c.accepted) {
        EXPECT_EQ(io.LastOpenResult().status, SerialOpenStatus::kRemoteSettingsRefused);
        EXPECT_NE(io.NegotiationNote().find("refused 115200 baud (it set 0)"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Rfc2217RateAnswer,
    testing::Values(RateAnswerCase{"Four", 4, true}, RateAnswerCase{"EightOn64BitHosts", 8, true},
                    RateAnswerCase{"Three", 3, false}),
    [](const testing::TestParamInfo<RateAnswerCase>& info) { return std::string(info.param.name); });

// A run keeps one connection: each open of a transport on it sets the rate,
// only once what was sent at the rate before can have left the remote UART.
TEST(Rfc2217Transport, TransportsOnOneConnectionChangeItsRateAfterTheWireTime) {
    TelnetTestServer server({});
    // A connection that outlives each transport opened on it; each Open call is given its address.
    RFC2217_Connection line;
    RecordingReader reader;
    const Bytes frame = FrameOfLength(240);  // 250 ms at 9600 baud
    Clock::time_point sent;
    {
        RFC2217_UECP_IO first(&reader);
        ASSERT_EQ(first.Open(AtRate(9600), server.Address(), &line), IDS_ERR_OK)
            << first.NegotiationNote();
        sent = Clock::now();
        ASSERT_EQ(first.Send(frame.data(), static_cast<int32_t>(frame.size())), IDS_ERR_OK);
        // Closing a transport on a shared connection does not wait out the wire time; the next
        // Open does.
        first.Close();
        EXPECT_LT(MsSince(sent), 200) << "the close leaves the wait to the next rate";
    }
    // The connection stays up after the transport on it closes.
    EXPECT_TRUE(line.Connected());
    RFC2217_UECP_IO second(&reader);
    ASSERT_EQ(second.Open(AtRate(115200), server.Address(), &line), IDS_ERR_OK)
        << second.NegotiationNote();
    // The second open set the new rate only after the 250 ms that 240 bytes need at 9600 baud.
    EXPECT_GE(MsSince(sent), 250);
    // One TCP connection served both transports.
    EXPECT_EQ(server.Connections(), 1);
    std::vector<Bytes> rates;
    for (const telnet::Command& c : server.Commands()) {
        if (c.kind == telnet::Command::Kind::kSubnegotiation &&
            c.payload[0] == com_port_option::kSetBaudRate) {
            rates.push_back(c.payload);
        }
    }
    // Both rates went out over that connection, in order and with no other rate between them.
    EXPECT_EQ(rates, (std::vector<Bytes>{com_port_option::SetBaudRate(9600),
                                         com_port_option::SetBaudRate(115200)}));
    EXPECT_EQ(server.Data(), frame);
}

// A server that goes away is a lost line at once, as a port pulled out is;
// the run's connection is not made again behind the run's back.
TEST(Rfc2217Transport, AServerThatGoesAwayIsALostLine) {
    TelnetTestServer server({});
    RFC2217_Connection line;
    RecordingReader reader;
    RFC2217_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(AtRate(115200), server.Address(), &line), IDS_ERR_OK);
    // Ends the TCP connection from the server side, so the transport notices it without sending
    // anything.
    server.DropClient();
    ASSERT_TRUE(WaitUntil([&] { return io.LineLost(); }));
    const Bytes frame = FrameOfLength(12);
    // Once the line is lost, sends fail with IDS_ERR_LINE_LOST rather than as not open.
    EXPECT_EQ(io.Send(frame.data(), static_cast<int32_t>(frame.size())), IDS_ERR_LINE_LOST);
    io.Close();

    RFC2217_UECP_IO next(&reader);
    // The lost connection is not made again: the next open fails with kRemoteLost, and the server
    // still counts a single connection.
    EXPECT_EQ(next.Open(AtRate(9600), server.Address(), &line), IDS_ERR_CONNECT);
    EXPECT_EQ(next.LastOpenResult().status, SerialOpenStatus::kRemoteLost);
    EXPECT_EQ(next.LastOpenResult().devicePath, server.Address().Text());
    EXPECT_EQ(server.Connections(), 1);
}

// The connection is claimed by the address it reached, before anything is
// agreed: a name and its address are one endpoint, and a refused claim ends
// the connection before anything is offered.
TEST(Rfc2217Transport, TheClaimNamesTheAddressReached) {
    TelnetTestServer server({});
    RFC2217_Connection line;
    std::string claimed;
    // A name rather than a numeric address, yet the claim is expected to carry the numeric address
    // reached.
    const RemoteLineAddress byName{"localhost", server.Address().port};
    ASSERT_EQ(line.Connect(byName,
                           [&](const std::string& endpoint) {
                               claimed = endpoint;
                               // A default SerialOpenResult lets the claim through, and Connect
                               // succeeds.
                               return SerialOpenResult{};
                           }),
              IDS_ERR_OK)
        << line.NegotiationNote();
    EXPECT_EQ(claimed, server.Address().Text());
    line.Close();

    const auto refuse = [](const std::string& endpoint) {
        // kInUse refuses the claim, with the endpoint passed back.
        return SerialOpenResult{SerialOpenStatus::kInUse, 0, endpoint};
    };
    // The claim is refused before any Telnet option is offered, and the connection is not kept.
    EXPECT_EQ(line.Connect(server.Address(), refuse), IDS_ERR_CONNECT);
    EXPECT_EQ(line.LastOpenResult().status, SerialOpenStatus::kInUse);
    EXPECT_FALSE(line.Connected());
    EXPECT_NE(line.NegotiationNote().find("held by another updater run"), std::string::npos);
}

TEST(TcpStream, EachAddressOfANameHasItsShareOfTheTime) {
    // The time is split evenly over the addresses still to try, so 3000 ms over 3 addresses gives
    // 1000 ms each.
    EXPECT_EQ(ConnectShareMs(3000, 1), 3000u);
    EXPECT_EQ(ConnectShareMs(3000, 2), 1500u);
    EXPECT_EQ(ConnectShareMs(3000, 3), 1000u);
    // With one address left, it gets all 1500 ms that remain.
    EXPECT_EQ(ConnectShareMs(1500, 1), 1500u) << "the last takes what the others left";
    EXPECT_EQ(ConnectShareMs(0, 4), 0u);
}

TEST(Rfc2217Transport, TheIOThreadSleepsBetweenExchanges) {
    TelnetTestServer server({});
    RecordingReader reader;
    // Counts the transport's reads so the helper can check that the IO thread sleeps between
    // exchanges.
    CountingReads<RFC2217_UECP_IO> io(&reader);
    ASSERT_EQ(io.Open(AtRate(115200), server.Address()), IDS_ERR_OK) << io.NegotiationNote();
    ExpectTheIOThreadAsleepBetweenExchanges<RFC2217_UECP_IO>(
        io, reader,
        [&](const Bytes& bytes) {
            // Frames to the client go out Telnet-encoded, so any 0xFF is doubled as a real server
            // would send it.
            Bytes wire;
            telnet::AppendData(wire, bytes.data(), bytes.size());
            return server.SendRaw(wire);
        },
        [&, taken = size_t{0}](size_t count) mutable {
            WaitUntil([&] { return server.Data().size() >= taken + count; });
            const Bytes data = server.Data();
            // Clamped to what actually arrived, in case WaitUntil gave up first.
            const size_t end = std::min(taken + count, data.size());
            const Bytes next(data.begin() + static_cast<long>(taken),
                             data.begin() + static_cast<long>(end));
            taken = end;
            return next;
        });
}

}  // namespace
