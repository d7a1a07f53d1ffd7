/*
 * Tests ClientSocket and LineWaiter over a real TCP connection on the loopback address. Each
 * fixture test connects the client to a LoopbackPeer and accepts that connection in SetUp. It then
 * checks that Wait reports the line ready when bytes arrive, when there is room to send and when
 * the peer closes, and that Wake ends a wait with woken set but not lineReady. Receive returns 0
 * instead of blocking when nothing is there. Two plain tests check that a refused connect and an
 * unresolvable host fail without leaving a socket open.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/client_socket.h"
#include "platform/line_waiter.h"
#include "tests/support/wait.h"

namespace {

using std::chrono::steady_clock;

// A listening socket on the loopback address and the one connection it takes:
// the device's end of a TCP line. Made after a ClientSocket, whose start-up
// call of the socket layer it relies on.
class LoopbackPeer {
public:
    // The address has port 0 from its zero start, so bind lets the system pick a free port, and
    // getsockname reads that port back. If any step fails, port stays 0, and SetUp asserts against
    // that.
    LoopbackPeer() {
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The size is in and out for getsockname, which rewrites the same address structure.
        int size = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~LoopbackPeer() {
        CloseConnection();
        closesocket(listener);
    }

    // This blocks until a connection is pending, so it is only called after client.Connect has
    // succeeded; the backlog of 1 holds that connection.
    bool Accept() {
        connection = accept(listener, nullptr, nullptr);
        return connection != INVALID_SOCKET;
    }
    // strlen leaves out the terminating zero, so "hello" puts exactly 5 bytes on the line; a short
    // or failed send is not checked.
    void Send(const char* text) { send(connection, text, static_cast<int>(std::strlen(text)), 0); }
    // Resetting to INVALID_SOCKET lets a test close the connection early and the destructor call
    // this again harmlessly.
    void CloseConnection() {
        if (connection != INVALID_SOCKET) {
            closesocket(connection);
            connection = INVALID_SOCKET;
        }
    }

    uint16_t port = 0;

private:
    SOCKET listener = INVALID_SOCKET;
    SOCKET connection = INVALID_SOCKET;
};

class WindowsTcpLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(peer.port, 0);
        client.SetHost("127.0.0.1", peer.port);
        ASSERT_TRUE(client.Connect(5000));
        ASSERT_TRUE(peer.Accept());
    }

    // Members are built in declaration order, so client exists before peer and peer's sockets are
    // closed before client is destroyed.
    ClientSocket client;
    LoopbackPeer peer;
    LineWaiter waiter;
};

// Nothing has been sent yet, so Receive gives 0 at once and a 100 ms wait ends by its time limit;
// the sender thread then writes after 50 ms to end an unlimited wait.
TEST_F(WindowsTcpLine, TheWaiterSleepsUntilBytesComeAndReadsNeverWait) {
    uint8_t buffer[16] = {};
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), 0);
    EXPECT_FALSE(waiter.Wait(client.Line(), false, 100).lineReady);

    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Send("hello");
    });
    const auto start = steady_clock::now();
    EXPECT_TRUE(waiter.Wait(client.Line(), false, LineWaiter::kNoTimeLimit).lineReady);
    EXPECT_LT(MsSince(start), 5000);
    sender.join();
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 5), "hello");
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), 0);
}

TEST_F(WindowsTcpLine, BytesThatCameBeforeTheWaitEndItAtOnce) {
    peer.Send("early");
    // The bytes may not have reached the client yet, so WaitUntil retries short 10 ms waits for up
    // to 5000 ms.
    ASSERT_TRUE(WaitUntil([this] { return waiter.Wait(client.Line(), false, 10).lineReady; }, 5000));
    // Nothing was read: the next wait sees the same bytes again.
    EXPECT_TRUE(waiter.Wait(client.Line(), false, 0).lineReady);
    uint8_t buffer[16] = {};
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), 5);
}

TEST_F(WindowsTcpLine, RoomToSendAWakeAndThePeerLeavingEachEndAWait) {
    // With writeReady set, a fresh connection with an empty send buffer is ready at once.
    EXPECT_TRUE(waiter.Wait(client.Line(), true, 5000).lineReady);
    const uint8_t frame[] = {0xFE, 0x00, 0xFF};
    EXPECT_EQ(client.Send(frame, sizeof frame), 3);

    std::thread waker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waiter.Wake();
    });
    // The peer has sent nothing, so only the waker's Wake can end this wait, which gives woken
    // without lineReady.
    const LineWaitResult woken = waiter.Wait(client.Line(), false, LineWaiter::kNoTimeLimit);
    EXPECT_TRUE(woken.woken);
    EXPECT_FALSE(woken.lineReady);
    waker.join();

    // A peer that closes makes the line ready, and Receive then returns 0 for the end of the
    // stream.
    peer.CloseConnection();
    EXPECT_TRUE(waiter.Wait(client.Line(), false, 5000).lineReady);
    uint8_t buffer[4] = {};
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), 0);
}

TEST(WindowsClientSocket, ARefusedConnectionFailsAtOnceAndLeavesNoSocket) {
    ClientSocket socket;
    // Nothing listens on the discard port of the loopback address here.
    socket.SetHost("127.0.0.1", 9);
    // The 4000 ms bound is below the 5000 ms connect limit, so a refusal must end the attempt
    // rather than let it run out.
    const auto start = steady_clock::now();
    EXPECT_FALSE(socket.Connect(5000));
    EXPECT_LT(MsSince(start), 4000);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_TRUE(socket.Line().Empty());
}

TEST(WindowsClientSocket, AHostThatIsNoNameNorAddressFailsWithoutWaiting) {
    ClientSocket socket;
    // The name holds a space, so it parses neither as a host name nor as an address.
    socket.SetHost("no such host.invalid", 6666);
    EXPECT_FALSE(socket.Connect(5000));
    EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
