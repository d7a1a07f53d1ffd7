/*
 * Tests the TCP transport against a real loopback server. Each test starts a LoopbackServer on a
 * free port, opens TCP_UECP_IO toward it, accepts the connection, then moves bytes each way and
 * checks what the RecordingReader received. Timing checks cover three things: failed connects must
 * return well inside their connect timeout, a quiet or hung-up connection must not keep the IO
 * thread busy, and Close must return promptly. Each transport is a local of its test body, so it
 * is destroyed before the fixture's server and reader.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/tcp_uecp_io.h"
#include "tests/support/loopback_listener.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

// A listening loopback socket on a free port, with at most one accepted peer.
class LoopbackServer {
public:
    // Only the accepted peer is closed here; the listener is a member and is destroyed after this
    // body.
    ~LoopbackServer() { ClosePeer(); }

    uint16_t Port() const { return listener.Port(); }

    // The listener's result replaces peer; a negative value means nothing connected within
    // timeoutMs.
    bool Accept(int timeoutMs = 5000) {
        peer = listener.Accept(timeoutMs);
        return peer >= 0;
    }
    // Resetting peer to -1 makes a later call, including the one in the destructor, do nothing.
    void ClosePeer() {
        if (peer >= 0) {
            ::close(peer);
            peer = -1;
        }
    }
    // MSG_NOSIGNAL turns a send into a reset connection into an error return instead of SIGPIPE. A
    // send that takes only part of the buffer also counts as failure.
    bool Send(const Bytes& bytes) {
        return ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Collects bytes until count have arrived, the deadline passes, or recv reports close or
    // error. It can return fewer than count bytes, and then the caller's comparison fails.
    Bytes Receive(size_t count, int timeoutMs = 5000) {
        Bytes got;
        const auto start = Clock::now();
        while (got.size() < count && MsSince(start) < timeoutMs) {
            pollfd p{peer, POLLIN, 0};
            // The 10 ms poll keeps the deadline checked often; a poll timeout or error just loops
            // again.
            if (::poll(&p, 1, 10) > 0) {
                uint8_t buffer[512];
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got.insert(got.end(), buffer, buffer + n);
            }
        }
        return got;
    }

private:
    LoopbackListener listener;
    int peer = -1;
};

TcpConnectionParameters Parameters(const char* host, uint16_t port, uint32_t connectTimeoutMs) {
    TcpConnectionParameters p;
    p.SetHost(host);
    p.port = port;
    p.connectTimeoutMs = connectTimeoutMs;
    return p;
}

// The connection attempts below must fail long before this.
constexpr uint32_t kPatientConnectMs = 30000;

class TcpTransportTest : public ::testing::Test {
protected:
    LoopbackServer server;
    RecordingReader reader;
};

// Open succeeds before Accept is called, so the connection completes before the server takes it. A
// second Open on the same object must be refused without harming the first connection, which the
// exchanges below still use.
TEST_F(TcpTransportTest, ConnectsAndExchangesFrames) {
    ASSERT_NE(server.Port(), 0);
    TCP_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters("127.0.0.1", server.Port(), 2000)), IDS_ERR_OK);
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(io.Open(Parameters("127.0.0.1", server.Port(), 2000)), IDS_ERR_DEVICE_ALREADY_OPEN);

    const Bytes out = FrameOfLength(300, 5);  // more than one chunk
    ASSERT_EQ(io.Send(out.data(), static_cast<int32_t>(out.size())), IDS_ERR_OK);
    EXPECT_EQ(server.Receive(out.size()), out);

    // Both frames go out in one send, so the reader must split one received chunk at the frame
    // boundary.
    const Bytes a = FrameOfLength(12, 60);
    const Bytes b = FrameOfLength(20, 100);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    ASSERT_TRUE(server.Send(both));
    // Frames are delivered on the IO thread, so the test waits for them instead of checking at
    // once.
    ASSERT_TRUE(WaitUntil([&] { return reader.Count() == 2; }));
    EXPECT_EQ(reader.Frames()[0], a);
    EXPECT_EQ(reader.Frames()[1], b);
}

// The host name cannot resolve, so Open succeeds only if ipAddress, given in network byte order,
// is used instead of the name.
TEST_F(TcpTransportTest, AnAddressTakesPrecedenceOverTheHost) {
    TCP_UECP_IO io(&reader);
    TcpConnectionParameters p = Parameters("no-such-host.invalid", server.Port(), 2000);
    p.ipAddress = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(io.Open(p), IDS_ERR_OK);
    EXPECT_TRUE(server.Accept());
}

// The four cases are a refused connection, an unresolvable name, an empty host and the broadcast
// address. Each must return IDS_ERR_CONNECT in under half of the 30 s timeout and leave the
// transport closed with no thread.
TEST_F(TcpTransportTest, RefusedAndUnresolvableFailAtOnce) {
    uint16_t closedPort = 0;
    {
        // This server is gone after the brace, but its port number is kept for the refused case.
        LoopbackServer gone;
        closedPort = gone.Port();
    }
    const struct {
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1", closedPort},
        {"no-such-host.invalid", server.Port()},
        {"", server.Port()},
        {"255.255.255.255", server.Port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TCP_UECP_IO io(&reader);
        const auto start = Clock::now();
        EXPECT_EQ(io.Open(Parameters(c.host, c.port, kPatientConnectMs)), IDS_ERR_CONNECT);
        EXPECT_LT(MsSince(start), static_cast<int64_t>(kPatientConnectMs) / 2);
        EXPECT_FALSE(io.IsOpen());
        EXPECT_FALSE(io.Running());
    }
}

// Stop ends the IO thread so that the test's own ReadBytes call does not compete with it. With
// nothing sent, the call must return 0 within a second instead of waiting for data.
TEST_F(TcpTransportTest, ReadBytesReturnsAtOnceWhenNothingArrived) {
    TCP_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters("127.0.0.1", server.Port(), 2000)), IDS_ERR_OK);
    ASSERT_TRUE(server.Accept());
    io.Stop();  // the test reads in place of the IO thread
    uint8_t buffer[256];
    const auto start = Clock::now();
    EXPECT_EQ(io.ReadBytes(buffer, sizeof buffer), 0);
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(TcpTransportTest, AQuietConnectionLeavesTheIOThreadAsleepUntilBytesComeOrGo) {
    CountingReads<TCP_UECP_IO> io(&reader);
    ASSERT_EQ(io.Open(Parameters("127.0.0.1", server.Port(), 2000)), IDS_ERR_OK);
    ASSERT_TRUE(server.Accept());
    ExpectTheIOThreadAsleepBetweenExchanges(
        io, reader, [&](const Bytes& bytes) { return server.Send(bytes); },
        [&](size_t count) { return server.Receive(count); });
}

// The 200 ms send timeout bounds each Send to the hung-up peer. Either OK or SEND_TIMEOUT is
// accepted; what matters is that the process survives.
TEST_F(TcpTransportTest, APeerThatHangsUpCostsNoCoreAndDoesNotBlockClose) {
    CountingReads<TCP_UECP_IO> io(&reader);
    TcpConnectionParameters p = Parameters("127.0.0.1", server.Port(), 2000);
    p.sendTimeoutMs = 200;
    ASSERT_EQ(io.Open(p), IDS_ERR_OK);
    ASSERT_TRUE(server.Accept());
    server.ClosePeer();

    // Writes into a reset connection fail; they must not raise SIGPIPE.
    const Bytes frame = FrameOfLength(10);
    for (int i = 0; i < 3; ++i) {
        const UECP_IO_Error result = io.Send(frame.data(), 10);
        EXPECT_TRUE(result == IDS_ERR_OK || result == IDS_ERR_SEND_TIMEOUT) << result;
    }
    // The connection stays readable at its end for ever; the thread looks at it a
    // few dozen times a second.
    const int64_t cpuBefore = ProcessCpuMs();
    const auto start = Clock::now();
    // Fewer than 125 reads in 500 ms means fewer than 250 passes a second.
    EXPECT_LT(io.ReadsDuring(500), 125);
    // CPU time used during the measurement must be under half of the wall time.
    EXPECT_LT((ProcessCpuMs() - cpuBefore) * 2, MsSince(start));

    const auto closing = Clock::now();
    io.Close();
    // Close must return within a second, and the same object must then open again, so Close leaves
    // it reusable.
    EXPECT_LT(MsSince(closing), 1000);
    EXPECT_EQ(io.Open(Parameters("127.0.0.1", server.Port(), 2000)), IDS_ERR_OK);
}

}  // namespace
