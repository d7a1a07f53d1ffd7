// tarvik-cli against tarvik-devsim behind a serial device server (ser2net, and
// sredird behind socat): the remote line (RFC 2217) sets the simulator's
// pseudo-terminal to each rate, as a device server sets its UART, so the device
// answers only at the right one.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/device_lock.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/delay_relay.h"
#include "tests/support/ser2net_process.h"
#include "tests/support/sredird_process.h"
#include "tests/support/wait.h"

namespace {

constexpr uint32_t kFlashBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;
constexpr uint8_t kDataBlockCommand = 0x50;
constexpr uint8_t kStartUpdateCommand = 0xEF;

std::unique_ptr<RemoteLineServer> MakeServer(const std::string& kind) {
    if (kind == "sredird") {
        return std::make_unique<SredirdProcess>();
    }
    return std::make_unique<Ser2netProcess>();
}

const auto kServers = testing::Values(std::string("ser2net"), std::string("sredird"));

// Another client asks the device server for the line (with the Telnet offer of
// the COM-PORT-OPTION): true when the server ends the connection within
// `timeoutMs`, as a server whose port is held does.
bool ServerTurnsAway(int port, int timeoutMs) {
    const int s = ConnectToLoopback(port);
    if (s < 0) {
        return true;
    }
    const uint8_t offer[] = {0xFF, 0xFB, 44};
    [[maybe_unused]] const ssize_t sent = ::send(s, offer, sizeof offer, MSG_NOSIGNAL);
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            uint8_t chunk[256];
            closed = ::recv(s, chunk, sizeof chunk, 0) <= 0;
        }
    }
    ::close(s);
    return closed;
}

struct CliRun {
    int status = -1;
    std::string out;
};

std::vector<uint8_t> DumpAt(const std::vector<uint8_t>& dump, uint32_t at, size_t length) {
    if (dump.size() < at + length) {
        return {};
    }
    return std::vector<uint8_t>(dump.begin() + at, dump.begin() + at + length);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each case runs against each kind of device server.
class RemoteLineFixture : public testing::Test {
protected:
    void TearDown() override {
        if (server) {
            server->Halt();
        }
        devsim.Stop();
    }

    // The simulated device on a pseudo-terminal, served by the server.
    void StartRemoteDevice(const std::vector<std::string>& options) {
        ASSERT_TRUE(server->Available())
            << server->Name() << " is needed (scripts/common.sh)";
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
        ASSERT_TRUE(server->Serve(devsim.SlavePath())) << server->Error();
    }

    // The update log has one file per run, so that a rerun keeps the first.
    CliRun Run(std::vector<std::string> args, const std::string& logName = "update.log") {
        std::vector<std::string> command{TARVIK_CLI_PATH};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(),
                       {"--yes", "--program-dir", folder.Path(), "--log", folder.Path() + logName});
        ChildOptions options;
        options.errIntoOut = true;
        const ProgramRun finished = RunProgram(command, options);
        CliRun run;
        run.status = finished.status;
        run.out = finished.out;
        return run;
    }

    std::vector<std::string> Log(const std::string& logName = "update.log") const {
        return WithoutFrameLines(folder.Lines(logName));
    }

    void WriteFirmware(const std::vector<uint8_t>& image, const std::vector<uint8_t>& dsp) {
        folder.Write("AB_V02_15.img", image);
        folder.Write("AB_DSP_V01_04.dsp", dsp);
    }

    int ReceivedWithCommand(uint8_t command) const {
        int count = 0;
        for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
            count += m.message.size() > 4 && m.message[4] == command ? 1 : 0;
        }
        return count;
    }
    int DataBlocksReceived() const { return ReceivedWithCommand(kDataBlockCommand); }

    void ExpectFlashHolds(const std::vector<uint8_t>& image, const std::vector<uint8_t>& dsp) {
        const std::vector<uint8_t> flash = devsim.ReadFlashDump();
        EXPECT_EQ(DumpAt(flash, kFlashBase, image.size()), image);
        EXPECT_EQ(DumpAt(flash, kDspBase, dsp.size()), dsp);
    }

    TempFolder folder;
    DevsimProcess devsim;
    std::unique_ptr<RemoteLineServer> server;
};

class RemoteLineTest : public RemoteLineFixture, public testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { server = MakeServer(GetParam()); }
};

// The detection's order: the boot loader, then the firmware's rates.
class RemoteRateTest : public RemoteLineFixture,
                       public testing::WithParamInterface<std::tuple<std::string, int>> {
protected:
    void SetUp() override { server = MakeServer(std::get<0>(GetParam())); }
};

TEST_P(RemoteRateTest, TheCheckFindsTheDeviceAtItsRateOnly) {
    const int rate = std::get<1>(GetParam());
    const bool bios = rate == 115200;
    StartRemoteDevice(bios ? std::vector<std::string>{"--start-in-bios"}
                           : std::vector<std::string>{"--rate", std::to_string(rate)});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    const CliRun run = Run({"--device", server->Address(), "--check"});
    ASSERT_EQ(run.status, 0) << run.out;

    const std::vector<std::string> log = Log();
    const std::vector<int> order = {115200, 9600, 2400, 38400, 19200, 4800, 1200};
    const auto position = std::find(order.begin(), order.end(), rate) - order.begin();
    EXPECT_EQ(CountLinesStartingWith(log, "Trying baud rate "), position + 1);
    EXPECT_EQ(CountLinesStartingWith(log, "Remote serial line " + server->Address() +
                                              ": RFC 2217 agreed (COM-PORT-OPTION, binary "
                                              "both ways, suppress-go-ahead); "),
              position + 1);
    EXPECT_TRUE(Contains(log, bios ? "Detected baud rate is 115200"
                                   : "Detected baud rate: " + std::to_string(rate)));
    // Each rate tried before reached the device at its own rate, which it
    // ignored (in as many pieces as the server wrote it to the line).
    std::set<std::string> ignoredRates;
    for (const std::string& line : devsim.ReadMessageLog()) {
        if (line.rfind("IGNORED ", 0) == 0) {
            ignoredRates.insert(line.substr(line.find(" rate=") + 1));
        }
    }
    EXPECT_EQ(static_cast<long>(ignoredRates.size()), position);
}

INSTANTIATE_TEST_SUITE_P(
    SevenRates, RemoteRateTest,
    testing::Combine(kServers, testing::Values(115200, 9600, 2400, 38400, 19200, 4800, 1200)),
    [](const testing::TestParamInfo<std::tuple<std::string, int>>& info) {
        return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(Servers, RemoteLineTest, kServers,
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

TEST_P(RemoteLineTest, AFullUpdateWritesTheImageAndTheDspFile) {
    StartRemoteDevice({"--rate", "19200", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(5 * 64 + 7, 1);
    const std::vector<uint8_t> dsp = PatternBytes(3 * 64 + 5, 2);
    WriteFirmware(image, dsp);

    const CliRun run = Run({"--device", server->Address()});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Update operation successfully finished."), std::string::npos);
    ExpectFlashHolds(image, dsp);
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Contains(log, "Detected baud rate: 19200"));
    EXPECT_TRUE(Contains(log, "Use Serial connection with 115200 baud"));
    EXPECT_TRUE(Contains(log, "New firmware version:  2.15"));
}

// Every UECP frame ends with 0xFF, and a block of 0xFF bytes is mostly 0xFF:
// each goes over Telnet doubled and reaches the device once.
TEST_P(RemoteLineTest, AnImageOfFFBytesGoesThroughAPortMapLink) {
    StartRemoteDevice({"--new-version", "V2.15"});
    PortMap ports;
    ASSERT_TRUE(ports.Map(12, server->Address()));
    const std::vector<uint8_t> image(4 * 64, 0xFF);
    const std::vector<uint8_t> dsp = PatternBytes(64, 3);
    WriteFirmware(image, dsp);

    const CliRun list = Run({"--list-ports"}, "list.log");
    EXPECT_NE(list.out.find("COM12  " + ports.Path() + "/com12 -> " + server->Address()),
              std::string::npos)
        << list.out;

    const CliRun run = Run({"--port", "12"});
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectFlashHolds(image, dsp);
    int ffBlocks = 0;
    for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
        if (m.message.size() > 4 && m.message[4] == kDataBlockCommand && m.message[5] < 0xC0) {
            EXPECT_TRUE(m.crcOk);
            EXPECT_TRUE(std::all_of(m.message.end() - 64, m.message.end(),
                                    [](uint8_t b) { return b == 0xFF; }));
            ++ffBlocks;
        }
    }
    EXPECT_EQ(ffBlocks, 4);
}

TEST_P(RemoteLineTest, ARefusedBlockIsSentAgain) {
    StartRemoteDevice({"--start-in-bios", "--nack", "1:17:2"});
    const std::vector<uint8_t> image = PatternBytes(3 * 64, 4);
    const std::vector<uint8_t> dsp = PatternBytes(64, 5);
    WriteFirmware(image, dsp);

    const CliRun run = Run({"--device", server->Address()});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Contains(log, "1. retry sending of data block at 8000:0040"));
    EXPECT_TRUE(Contains(log, "2. retry sending of data block at 8000:0040"));
    ExpectFlashHolds(image, dsp);
}

// The device server goes away in the middle of the transfer: the run says at
// once that the line was lost (no block is tried again on a line that is
// gone), names it and where the device was left; once the server is back, a
// second run finishes.
TEST_P(RemoteLineTest, ADeviceServerStoppedMidTransferIsNamedAndARerunFinishes) {
    StartRemoteDevice({"--start-in-bios", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(300 * 64, 6);
    const std::vector<uint8_t> dsp = PatternBytes(2 * 64, 7);
    WriteFirmware(image, dsp);
    const std::string address = server->Address();

    CliRun first;
    std::thread update([&] { first = Run({"--device", address}, "first.log"); });
    const bool midway = WaitUntil([&] { return DataBlocksReceived() >= 20; }, 30000);
    server->Kill();
    update.join();
    ASSERT_TRUE(midway) << first.out << testing::PrintToString(Log("first.log"));
    EXPECT_EQ(first.status, 14) << first.out;  // the firmware's blocks failed
    EXPECT_NE(first.out.find("The serial port went away"), std::string::npos) << first.out;
    // Called by the address given, never by a COM number the user did not choose.
    EXPECT_NE(first.out.find("\n" + address +
                             ": the connection to the device server was lost; check the network "
                             "and the device server, then run the update again"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(first.out.find("COM"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("The Tarvik waits in its Bios; its firmware is erased or only partly "
                             "written."),
              std::string::npos)
        << first.out;
    const std::vector<std::string> log = Log("first.log");
    EXPECT_TRUE(Contains(log, "Remote serial line " + address +
                                  ": the connection to the device server was lost"));
    EXPECT_EQ(CountLinesStartingWith(log, "1. retry sending of data block"), 0);

    ASSERT_TRUE(server->Serve(devsim.SlavePath())) << server->Error();
    const CliRun second = Run({"--device", server->Address()}, "second.log");
    ASSERT_EQ(second.status, 0) << second.out;
    ExpectFlashHolds(image, dsp);
}

// The device server goes away while the device restarts with its new
// firmware: the run names the line, and says that the firmware is complete.
TEST_P(RemoteLineTest, ADeviceServerStoppedAfterTheTransferIsNamed) {
    StartRemoteDevice({"--start-in-bios", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(6 * 64, 10);
    const std::vector<uint8_t> dsp = PatternBytes(2 * 64, 11);
    WriteFirmware(image, dsp);
    const std::string address = server->Address();

    CliRun run;
    std::thread update([&] { run = Run({"--device", address}); });
    // The device has acknowledged the finish command: the run waits for its restart.
    const bool finished = WaitUntil([&] { return Contains(Log(), "Awaiting Reboot..."); }, 60000);
    server->Kill();
    update.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(run.status, 18) << run.out;
    EXPECT_NE(run.out.find("The new firmware is written completely; the Tarvik is restarting."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n" + address + ": the connection to the device server was lost"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("COM"), std::string::npos) << run.out;
    EXPECT_TRUE(Contains(Log(), "Remote serial line " + address +
                                    ": the connection to the device server was lost"));
    ExpectFlashHolds(image, dsp);
}

// The run keeps its one connection to the device server from the check to
// the end: another client that asks for the line while the device restarts
// into its boot loader is turned away, and the update finishes.
TEST_P(RemoteLineTest, AnotherClientDuringTheRestartIsTurnedAway) {
    StartRemoteDevice({"--rate", "9600", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(5 * 64 + 3, 12);
    const std::vector<uint8_t> dsp = PatternBytes(64, 13);
    WriteFirmware(image, dsp);

    CliRun run;
    std::thread update([&] { run = Run({"--device", server->Address()}); });
    const bool restarting =
        WaitUntil([&] { return ReceivedWithCommand(kStartUpdateCommand) > 0; }, 30000);
    const bool turnedAway = restarting && ServerTurnsAway(server->Port(), 1500);
    update.join();
    ASSERT_TRUE(restarting);
    EXPECT_TRUE(turnedAway);
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectFlashHolds(image, dsp);
}

// One connection carries the whole run, every rate of both detections
// included; a host name and its address are one device.
TEST_P(RemoteLineTest, OneConnectionCarriesTheWholeRun) {
    StartRemoteDevice({"--rate", "4800", "--new-version", "V2.15"});
    DelayRelay relay(server->Port(), 0);
    ASSERT_TRUE(relay.Ok());
    const std::vector<uint8_t> image = PatternBytes(3 * 64, 14);
    const std::vector<uint8_t> dsp = PatternBytes(64, 15);
    WriteFirmware(image, dsp);

    const CliRun run = Run({"--device", "rfc2217://localhost:" + std::to_string(relay.Port())});
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectFlashHolds(image, dsp);
    EXPECT_EQ(relay.Connections(), 1);
    EXPECT_EQ(CountLinesStartingWith(Log(), "Detected baud rate: 4800"), 2);
}

// Another updater run holds the line under the address its server is reached
// at: a run that names the server by its host name finds it in use, and
// nothing reaches the device.
TEST_P(RemoteLineTest, ANameAndItsAddressAreOneDevice) {
    StartRemoteDevice({"--start-in-bios"});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    DeviceLock other;
    ASSERT_TRUE(other.Acquire(server->Address()).Ok());

    const CliRun run =
        Run({"--device", "rfc2217://localhost:" + std::to_string(server->Port()), "--check"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("in use by another program"), std::string::npos) << run.out;
    EXPECT_TRUE(devsim.ReceivedMessages().empty());
    other.Release();
    std::remove((DeviceLockFolder() + "/" + DeviceLockFileName(server->Address())).c_str());
}

// A TCP port that carries raw bytes, without Telnet: the check names the
// server's port and what to configure, and no frame reaches the device.
TEST_F(RemoteLineFixture, APlainTcpServerIsRefusedBeforeAnyFrame) {
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Tcp)) << devsim.Error();
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(devsim.TcpPort());

    const CliRun run = Run({"--device", address, "--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(address + ": the device server does not speak RFC 2217 on this "
                                     "port; check that the port is configured for RFC 2217"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountLinesStartingWith(Log(), "Trying baud rate "), 0);
    devsim.Stop();
    EXPECT_TRUE(devsim.ReceivedMessages().empty());
    // Only the Telnet offers went out: WILL COM-PORT-OPTION, WILL and DO binary,
    // WILL and DO suppress-go-ahead.
    EXPECT_EQ(devsim.BytesReceived(), 15);
}

// A slow link to the site: every chunk takes 50 ms each way. At 38400 baud the
// detection waits 100 ms for an answer over a cable, less than the round trip.
TEST_P(RemoteLineTest, AFullUpdateWorksOverA100MsRoundTrip) {
    StartRemoteDevice({"--rate", "38400", "--new-version", "V2.15"});
    DelayRelay relay(server->Port(), 100);
    ASSERT_TRUE(relay.Ok());
    const std::vector<uint8_t> image = PatternBytes(4 * 64 + 9, 8);
    const std::vector<uint8_t> dsp = PatternBytes(64, 9);
    WriteFirmware(image, dsp);

    const CliRun run = Run({"--device", "rfc2217://127.0.0.1:" + std::to_string(relay.Port())});
    ASSERT_EQ(run.status, 0) << run.out << testing::PrintToString(Log());
    ExpectFlashHolds(image, dsp);
    EXPECT_TRUE(Contains(Log(), "Detected baud rate: 38400"));
}

}  // namespace
