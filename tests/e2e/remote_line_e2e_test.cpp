// tarvik-cli against tarvik-devsim behind ser2net, the serial device server:
// the remote line (RFC 2217) sets the simulator's pseudo-terminal to each rate,
// as a device server sets its UART, so the device answers only at the right one.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/delay_relay.h"
#include "tests/support/ser2net_process.h"
#include "tests/support/wait.h"

namespace {

constexpr uint32_t kFlashBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;
constexpr uint8_t kDataBlockCommand = 0x50;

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

class RemoteLineTest : public testing::Test {
protected:
    void TearDown() override {
        server.Stop();
        devsim.Stop();
    }

    // The simulated device on a pseudo-terminal, served by ser2net.
    void StartRemoteDevice(const std::vector<std::string>& options) {
        ASSERT_TRUE(Ser2netProcess::Installed()) << "ser2net is needed (scripts/common.sh)";
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
        ASSERT_TRUE(server.Start(devsim.SlavePath())) << server.Error();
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

    int DataBlocksReceived() const {
        int blocks = 0;
        for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
            blocks += m.message.size() > 4 && m.message[4] == kDataBlockCommand ? 1 : 0;
        }
        return blocks;
    }

    void ExpectFlashHolds(const std::vector<uint8_t>& image, const std::vector<uint8_t>& dsp) {
        const std::vector<uint8_t> flash = devsim.ReadFlashDump();
        EXPECT_EQ(DumpAt(flash, kFlashBase, image.size()), image);
        EXPECT_EQ(DumpAt(flash, kDspBase, dsp.size()), dsp);
    }

    TempFolder folder;
    DevsimProcess devsim;
    Ser2netProcess server;
};

// The detection's order: the boot loader, then the firmware's rates.
class RemoteRateTest : public RemoteLineTest, public testing::WithParamInterface<int> {};

TEST_P(RemoteRateTest, TheCheckFindsTheDeviceAtItsRateOnly) {
    const int rate = GetParam();
    const bool bios = rate == 115200;
    StartRemoteDevice(bios ? std::vector<std::string>{"--start-in-bios"}
                           : std::vector<std::string>{"--rate", std::to_string(rate)});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    const CliRun run = Run({"--device", server.Address(), "--check"});
    ASSERT_EQ(run.status, 0) << run.out;

    const std::vector<std::string> log = Log();
    const std::vector<int> order = {115200, 9600, 2400, 38400, 19200, 4800, 1200};
    const auto position = std::find(order.begin(), order.end(), rate) - order.begin();
    EXPECT_EQ(CountLinesStartingWith(log, "Trying baud rate "), position + 1);
    EXPECT_EQ(CountLinesStartingWith(log, "Remote serial line " + server.Address() +
                                              ": RFC 2217 agreed (COM-PORT-OPTION, binary "
                                              "both ways, suppress-go-ahead); "),
              position + 1);
    EXPECT_TRUE(Contains(log, bios ? "Detected baud rate is 115200"
                                   : "Detected baud rate: " + std::to_string(rate)));
    // Each rate tried before reached the device at its own rate, which it ignored.
    int ignored = 0;
    for (const std::string& line : devsim.ReadMessageLog()) {
        ignored += line.rfind("IGNORED ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ignored, position);
}

INSTANTIATE_TEST_SUITE_P(SevenRates, RemoteRateTest,
                         testing::Values(115200, 9600, 2400, 38400, 19200, 4800, 1200));

TEST_F(RemoteLineTest, AFullUpdateWritesTheImageAndTheDspFile) {
    StartRemoteDevice({"--rate", "19200", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(5 * 64 + 7, 1);
    const std::vector<uint8_t> dsp = PatternBytes(3 * 64 + 5, 2);
    WriteFirmware(image, dsp);

    const CliRun run = Run({"--device", server.Address()});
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
TEST_F(RemoteLineTest, AnImageOfFFBytesGoesThroughAPortMapLink) {
    StartRemoteDevice({"--new-version", "V2.15"});
    PortMap ports;
    ASSERT_TRUE(ports.Map(12, server.Address()));
    const std::vector<uint8_t> image(4 * 64, 0xFF);
    const std::vector<uint8_t> dsp = PatternBytes(64, 3);
    WriteFirmware(image, dsp);

    const CliRun list = Run({"--list-ports"}, "list.log");
    EXPECT_NE(list.out.find("COM12  " + ports.Path() + "/com12 -> " + server.Address()),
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

TEST_F(RemoteLineTest, ARefusedBlockIsSentAgain) {
    StartRemoteDevice({"--start-in-bios", "--nack", "1:17:2"});
    const std::vector<uint8_t> image = PatternBytes(3 * 64, 4);
    const std::vector<uint8_t> dsp = PatternBytes(64, 5);
    WriteFirmware(image, dsp);

    const CliRun run = Run({"--device", server.Address()});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Contains(log, "1. retry sending of data block at 8000:0040"));
    EXPECT_TRUE(Contains(log, "2. retry sending of data block at 8000:0040"));
    ExpectFlashHolds(image, dsp);
}

// The device server goes away in the middle of the transfer: the run says which
// line was lost and what to check; once it is back, a second run finishes.
TEST_F(RemoteLineTest, ADeviceServerStoppedMidTransferIsNamedAndARerunFinishes) {
    StartRemoteDevice({"--start-in-bios", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(300 * 64, 6);
    const std::vector<uint8_t> dsp = PatternBytes(2 * 64, 7);
    WriteFirmware(image, dsp);
    const std::string address = server.Address();

    CliRun first;
    std::thread update([&] { first = Run({"--device", address}, "first.log"); });
    const bool midway = WaitUntil([&] { return DataBlocksReceived() >= 20; }, 30000);
    server.Kill();
    update.join();
    ASSERT_TRUE(midway);
    EXPECT_EQ(first.status, 14) << first.out;  // the firmware's blocks failed
    EXPECT_NE(first.out.find(address + ": the connection to the device server was lost; check "
                                       "the network and the device server, then run the update "
                                       "again"),
              std::string::npos)
        << first.out;
    EXPECT_TRUE(Contains(Log("first.log"), "Remote serial line " + address +
                                               ": the connection to the device server was lost"));

    ASSERT_TRUE(server.Start(devsim.SlavePath())) << server.Error();
    const CliRun second = Run({"--device", server.Address()}, "second.log");
    ASSERT_EQ(second.status, 0) << second.out;
    ExpectFlashHolds(image, dsp);
}

// A TCP port that carries raw bytes, without Telnet: the check names the
// server's port and what to configure, and no frame reaches the device.
TEST_F(RemoteLineTest, APlainTcpServerIsRefusedBeforeAnyFrame) {
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Tcp)) << devsim.Error();
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(devsim.TcpPort());

    const CliRun run = Run({"--device", address, "--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(address + "): the device server does not speak RFC 2217 on this "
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
TEST_F(RemoteLineTest, AFullUpdateWorksOverA100MsRoundTrip) {
    StartRemoteDevice({"--rate", "38400", "--new-version", "V2.15"});
    DelayRelay relay(server.Port(), 100);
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
