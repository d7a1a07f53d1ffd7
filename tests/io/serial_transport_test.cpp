/*
 * Runs Serial_UECP_IO against a pseudo-terminal: each test maps COM port 5 to the terminal's slave
 * side through PortMap, opens the transport there, and plays the far end through the master side.
 * The master side reads what Send wrote and writes bytes for the IO thread to frame and hand to a
 * RecordingReader. The tests check the raw terminal settings Open applies, framing across split
 * and shared chunks, exclusive access, restoring settings on Close, the status a failed open
 * reports, behaviour after a hang-up, back-pressure from a full line, and the port probe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "io/serial_uecp_io.h"
#include "platform/com_port_map.h"
#include "platform/posix_com_port.h"
#include "platform/serial_port_probe.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

constexpr int kPort = 5;

// Builds parameters for the mapped port 5 at the given rate; the send time-out defaults to 2000
// ms, and tests that wait for it to expire pass a shorter one.
SerialConnectionParameters Parameters(uint32_t rate, uint32_t sendTimeoutMs = 2000) {
    SerialConnectionParameters p;
    p.comPort = kPort;
    p.SetBaudRate(rate);
    p.sendTimeoutMs = sendTimeoutMs;
    return p;
}

class SerialTransportTest : public ::testing::Test {
protected:
    // Every test needs the pseudo-terminal and its com5 entry; a fatal failure here stops the test
    // before its body runs.
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(map.Map(kPort, pty.SlavePath()));
    }

    PseudoTerminal pty;
    PortMap map;
    // Collects the frames and line-lost notices from every transport a test creates.
    RecordingReader reader;
};

class SerialRateTest : public SerialTransportTest,
                       public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SerialRateTest, FramesTravelBothWaysAtTheRatesLineSettings) {
    const uint32_t rate = GetParam();
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(rate)), IDS_ERR_OK);

    // Master and slave share one terminal, so the master's attributes show what Open set: raw 8
    // data bits, no parity, one stop bit, no flow control, receiver on, modem lines ignored, and
    // no input translation, echo, signals or output processing.
    termios t{};
    ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);
    speed_t expected = 0;
    // Maps the numeric rate to the terminal speed constant Open is expected to set.
    ASSERT_TRUE(TerminalSpeedForRate(rate, &expected));
    EXPECT_EQ(cfgetospeed(&t), expected);
    EXPECT_EQ(cfgetispeed(&t), expected);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // VMIN and VTIME of 0 make a read return at once with whatever is waiting, even nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    const Bytes out = FrameOfLength(10, static_cast<uint8_t>(rate % 200));
    ASSERT_EQ(io.Send(out.data(), static_cast<int32_t>(out.size())), IDS_ERR_OK);
    EXPECT_EQ(pty.Read(out.size()), out);

    const Bytes in = FrameOfLength(12, 7);
    ASSERT_TRUE(pty.Write(in));
    // Incoming bytes are framed on the IO thread, so the test polls until the reader holds one
    // frame.
    ASSERT_TRUE(WaitUntil([&] { return reader.Count() == 1; }));
    EXPECT_EQ(reader.Frames()[0], in);
}

INSTANTIATE_TEST_SUITE_P(ControllerRates, SerialRateTest,
                         ::testing::Values(1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 115200u));

TEST_F(SerialTransportTest, SplitFramesAndFramesSharingAChunkArriveWhole) {
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(115200)), IDS_ERR_OK);
    const Bytes split = FrameOfLength(40, 3);
    // The 40-byte frame arrives as 5, 25 and 10 bytes with pauses between, so the IO thread reads
    // it in pieces and must deliver nothing until the last piece.
    ASSERT_TRUE(pty.Write(Bytes(split.begin(), split.begin() + 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pty.Write(Bytes(split.begin() + 5, split.begin() + 30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reader.Count(), 0u);
    ASSERT_TRUE(pty.Write(Bytes(split.begin() + 30, split.end())));

    const Bytes a = FrameOfLength(8, 50);
    const Bytes b = FrameOfLength(11, 90);
    Bytes both = {0x12, 0x34};  // line noise before the frames
    both.insert(both.end(), a.begin(), a.end());
    both.insert(both.end(), b.begin(), b.end());
    // Noise and both frames go in one write, so a single read can hold them all; the noise must be
    // dropped and a and b delivered as separate frames.
    ASSERT_TRUE(pty.Write(both));

    ASSERT_TRUE(WaitUntil([&] { return reader.Count() == 3; }));
    const auto frames = reader.Frames();
    EXPECT_EQ(frames[0], split);
    EXPECT_EQ(frames[1], a);
    EXPECT_EQ(frames[2], b);
}

// The start-update command is written and the line closed at once; the device
// may read it only afterwards, and must still get every byte.
TEST_F(SerialTransportTest, AFrameSentJustBeforeCloseReachesAPeerThatReadsLater) {
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(2400)), IDS_ERR_OK);
    const Bytes out = FrameOfLength(13, 9);
    ASSERT_EQ(io.Send(out.data(), static_cast<int32_t>(out.size())), IDS_ERR_OK);
    io.Close();
    // The peer reads only after Close has returned, allowing up to 1000 ms, so bytes still queued
    // at Close must not be discarded.
    EXPECT_EQ(pty.Read(out.size(), 1000), out);
}

TEST_F(SerialTransportTest, ASecondOpenerIsRefusedUntilTheFirstCloses) {
    Serial_UECP_IO first(&reader);
    Serial_UECP_IO second(&reader);
    ASSERT_EQ(first.Open(Parameters(9600)), IDS_ERR_OK);

    // The same device under another number is still the same device.
    ASSERT_TRUE(map.Map(kPort + 1, pty.SlavePath()));
    SerialConnectionParameters other = Parameters(9600);
    other.comPort = kPort + 1;
    // The refusal reports kInUse and leaves the second transport with no thread and no open port.
    EXPECT_EQ(second.Open(other), IDS_ERR_CONNECT);
    EXPECT_EQ(second.LastOpenResult().status, SerialOpenStatus::kInUse);
    EXPECT_FALSE(second.Running());
    EXPECT_FALSE(second.IsOpen());

    SerialPortInfo info;
    // The probe sees the same hold on the device and reports the port in use.
    ASSERT_TRUE(ProbeSerialPort(kPort, &info));
    EXPECT_EQ(info.access.status, SerialOpenStatus::kInUse);

    first.Close();
    // Closing the first transport releases its hold, so the same request now succeeds.
    EXPECT_EQ(second.Open(other), IDS_ERR_OK);
}

TEST_F(SerialTransportTest, CloseIsHarmlessWhenNeverOpenedAndWhenRepeated) {
    Serial_UECP_IO io(&reader);
    io.Close();
    EXPECT_FALSE(io.IsOpen());
    ASSERT_EQ(io.Open(Parameters(9600)), IDS_ERR_OK);
    io.Close();
    io.Close();
    EXPECT_FALSE(io.IsOpen());
    EXPECT_FALSE(io.Running());
    const Bytes frame = FrameOfLength(10);
    // Send on a closed transport reports the device not open.
    EXPECT_EQ(io.Send(frame.data(), 10), IDS_ERR_DEVICE_NOT_OPEN);
}

TEST_F(SerialTransportTest, OpeningAgainAppliesTheNewRateAndRestoresTheOldSettingsOnClose) {
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Master(), &before), 0);
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(9600)), IDS_ERR_OK);
    // Opening an already open transport applies the new rate while the IO thread keeps running.
    ASSERT_EQ(io.Open(Parameters(115200)), IDS_ERR_OK);
    EXPECT_TRUE(io.Running());
    termios t{};
    ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));

    // Close must restore the attributes from before the first Open, not the 9600-baud ones in
    // force when the second Open ran.
    io.Close();
    ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
    EXPECT_EQ(t.c_lflag, before.c_lflag);
}

TEST_F(SerialTransportTest, ReadBytesReturnsAtOnceWhenNothingArrived) {
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(9600)), IDS_ERR_OK);
    io.Stop();  // the test reads in place of the IO thread
    uint8_t buffer[256];
    const auto start = Clock::now();
    // With VMIN and VTIME at 0, an empty line gives 0 bytes instead of blocking.
    EXPECT_EQ(io.ReadBytes(buffer, sizeof buffer), 0);
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(SerialTransportTest, FailedOpensLeaveNothingBehindAndSayWhy) {
    // mkstemp replaces the trailing XXXXXX and creates an ordinary file, which is closed at once
    // so only its path is used.
    char file[] = "/tmp/tarvik-not-a-tty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(map.Map(7, file));
    ASSERT_TRUE(map.Map(8, "/nonexistent/tarvik-device"));

    // Port 7 is a regular file and port 8 a missing path; rate 12345 on the working
    // pseudo-terminal reaches a real terminal and fails on its settings.
    const struct {
        uint8_t port;
        uint32_t rate;
        SerialOpenStatus status;
    } cases[] = {
        {7, 9600, SerialOpenStatus::kNotATerminal},
        {8, 9600, SerialOpenStatus::kNoSuchDevice},
        {kPort, 12345, SerialOpenStatus::kSettingsRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.port));
        Serial_UECP_IO io(&reader);
        SerialConnectionParameters p = Parameters(c.rate);
        p.comPort = c.port;
        EXPECT_EQ(io.Open(p), IDS_ERR_CONNECT);
        EXPECT_EQ(io.LastOpenResult().status, c.status);
        EXPECT_FALSE(io.Running());
        // Every failed open leaves no thread running and no port open.
        EXPECT_FALSE(io.Port().IsOpen());
    }
    // Nothing of the refused opens holds the device.
    Serial_UECP_IO io(&reader);
    // Opening port 5 now shows the settings-refused open released the terminal it had reached.
    EXPECT_EQ(io.Open(Parameters(9600)), IDS_ERR_OK);
    ::unlink(file);
}

TEST_F(SerialTransportTest, APortWithoutPermissionIsListedAndSaysWhy) {
    // The map directory must be searchable by others so an unprivileged process can follow the
    // link; the slave gets mode 0, or owner-only access when root owns it, so the checking process
    // cannot open it either way.
    ASSERT_EQ(chmod(map.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(pty.SlavePath().c_str(), geteuid() == 0 ? 0600 : 0), 0);
    const std::string link = map.Path() + "/com" + std::to_string(kPort);
    // 0 when both the open and the probe report the missing permission.
    auto check = [&]() -> int {
        PosixComPort port;
        const SerialOpenResult opened = port.Open(link, DefaultSerialLineSettings());
        SerialPortInfo info;
        const bool present = ProbeSerialPort(kPort, &info);
        // Passes only when the open fails with kNoPermission and errno EACCES while the probe
        // still lists the port, reporting kNoPermission.
        return opened.status == SerialOpenStatus::kNoPermission && opened.systemError == EACCES &&
                       present && info.access.status == SerialOpenStatus::kNoPermission
                   ? 0
                   : 1;
    };
    // A non-root user is already refused by mode 0, so the check runs in this process.
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    // Root opens anything; the check runs as an ordinary user in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user because after setuid the process could no longer
        // change its group; failing to drop exits with 2, which the parent counts as a failure.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        // _exit ends the child without running atexit handlers inherited from the parent.
        _exit(check());
    }
    int status = 0;
    // The child's exit status carries the check's result back to this process.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SerialTransportTest, AVanishedDeviceCostsNoCoreAndDoesNotBlockClose) {
    CountingReads<Serial_UECP_IO> io(&reader);
    ASSERT_EQ(io.Open(Parameters(9600, 200)), IDS_ERR_OK);
    // Closing the master hangs up the slave, as an unplugged device would.
    pty.CloseMaster();

    // The hang-up ends the send at once, well before its time-out.
    const Bytes frame = FrameOfLength(10);
    const auto sending = Clock::now();
    EXPECT_EQ(io.Send(frame.data(), 10), IDS_ERR_LINE_LOST);
    EXPECT_LT(MsSince(sending), 150);
    // The transport records the loss and notifies the reader exactly once.
    EXPECT_TRUE(io.LineLost());
    EXPECT_EQ(reader.LinesLost(), 1);

    // The line hangs up for ever; the thread no longer looks at it.
    const int64_t cpuBefore = ProcessCpuMs();
    const auto start = Clock::now();
    // Fewer than 250 reads in one second, and process CPU under half the elapsed time, are the
    // measurable form of the thread leaving the line alone.
    EXPECT_LT(io.ReadsDuring(1000), 250) << "the IO thread spins on the dead device";
    const int64_t cpuUsed = ProcessCpuMs() - cpuBefore;
    EXPECT_LT(cpuUsed * 2, MsSince(start)) << "the IO thread spins on the dead device";

    const auto closing = Clock::now();
    io.Close();
    // Close must not wait on the dead line.
    EXPECT_LT(MsSince(closing), 1000);
    EXPECT_FALSE(io.Running());
}

TEST_F(SerialTransportTest, AQuietLineLeavesTheIOThreadAsleepUntilBytesComeOrGo) {
    CountingReads<Serial_UECP_IO> io(&reader);
    ASSERT_EQ(io.Open(Parameters(115200)), IDS_ERR_OK);
    // The helper gets the far end's write and read through these two lambdas on the master side.
    ExpectTheIOThreadAsleepBetweenExchanges(
        io, reader, [&](const Bytes& bytes) { return pty.Write(bytes); },
        [&](size_t count) { return pty.Read(count); });
}

// Fills the line (nobody reads the far end) with numbered 4 KiB blocks until a
// Send gives up; returns the blocks queued, the last one included.
struct FillResult {
    int blocks = 0;
    UECP_IO_Error lastResult = IDS_ERR_OK;
    // Duration of the final Send; after a time-out it should be near the send time-out.
    int64_t lastSendMs = 0;
    // Longest single Send, used to show no call waited close to its time-out.
    int64_t longestSendMs = 0;
};

constexpr int kBlockSize = 4096;

Bytes Block(int number) {
    Bytes block(kBlockSize);
    for (int i = 0; i < kBlockSize; ++i) {
        // Every 16 bytes share one value, number * 7 + i / 16 taken modulo 256, so block 1 starts
        // with sixteen 7s and its byte 32 is 9; a lost, repeated or reordered block shows up as
        // wrong bytes.
        block[static_cast<size_t>(i)] = static_cast<uint8_t>(number * 7 + i / 16);
    }
    return block;
}

// Sends `count` blocks, or fewer when a Send does not succeed.
FillResult SendBlocks(UECP_IO& io, int count, std::atomic<int64_t>* sendingSinceMs = nullptr) {
    FillResult result;
    const auto origin = Clock::now();
    // Stops after count blocks or at the first Send that does not return IDS_ERR_OK.
    while (result.blocks < count && result.lastResult == IDS_ERR_OK) {
        const Bytes block = Block(result.blocks);
        // Publishes when each Send starts, measured from this call's origin, so another thread can
        // tell how long the current Send has waited; -1 after the loop means no Send is running.
        if (sendingSinceMs != nullptr) {
            *sendingSinceMs = MsSince(origin);
        }
        const auto start = Clock::now();
        result.lastResult = io.Send(block.data(), kBlockSize);
        result.lastSendMs = MsSince(start);
        result.longestSendMs = std::max(result.longestSendMs, result.lastSendMs);
        ++result.blocks;
    }
    if (sendingSinceMs != nullptr) {
        *sendingSinceMs = -1;
    }
    return result;
}

void ExpectBlocks(const Bytes& got, int blocks) {
    // The far end must get exactly blocks * 4096 bytes, each block in order.
    ASSERT_EQ(got.size(), static_cast<size_t>(blocks) * kBlockSize);
    for (int b = 0; b < blocks; ++b) {
        ASSERT_TRUE(std::equal(got.begin() + b * kBlockSize, got.begin() + (b + 1) * kBlockSize,
                               Block(b).begin()))
            << "block " << b;
    }
}

// Far more than a pseudo-terminal holds before its writer must wait.
constexpr int kBlocksBeyondAnyBuffer = 256;

TEST_F(SerialTransportTest, ALineThatTakesNothingGivesTheSendTimeoutAndTheBytesGoOnceItDoes) {
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(115200, 300)), IDS_ERR_OK);
    // 256 blocks are 1 MiB; with nobody reading the master, some Send must wait for room until the
    // 300 ms time-out.
    const FillResult filled = SendBlocks(io, kBlocksBeyondAnyBuffer);
    ASSERT_EQ(filled.lastResult, IDS_ERR_SEND_TIMEOUT);
    EXPECT_GE(filled.lastSendMs, 290);  // the two clocks round milliseconds apart
    EXPECT_LT(filled.lastSendMs, 300 + 5000);

    // The block that timed out stays queued and follows the others once the far
    // end reads, without another Send to wake the IO thread.
    ExpectBlocks(pty.Read(static_cast<size_t>(filled.blocks) * kBlockSize, 10000), filled.blocks);
}

TEST_F(SerialTransportTest, ASendWaitingForRoomEndsAsSoonAsTheLineTakesTheBytes) {
    // The time-out is far above any expected wait, so a Send ending early ended because room
    // appeared.
    constexpr uint32_t kSendTimeoutMs = 20000;
    Serial_UECP_IO io(&reader);
    ASSERT_EQ(io.Open(Parameters(115200, kSendTimeoutMs)), IDS_ERR_OK);

    // The far end starts reading once a Send has waited 200 ms for room.
    std::atomic<int64_t> sendingSinceMs{-1};
    std::atomic<bool> reading{false};
    Bytes got;
    // Waits until some Send has been running 200 ms, then drains 1 MiB; the 60 s cap ends the wait
    // if the line never fills.
    std::thread farEnd([&] {
        const auto origin = Clock::now();
        while (!reading && MsSince(origin) < 60000) {
            const int64_t since = sendingSinceMs;
            reading = since >= 0 && MsSince(origin) - since >= 200;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        got = pty.Read(static_cast<size_t>(kBlocksBeyondAnyBuffer) * kBlockSize, 30000);
    });
    const FillResult sent = SendBlocks(io, kBlocksBeyondAnyBuffer, &sendingSinceMs);
    farEnd.join();

    EXPECT_EQ(sent.lastResult, IDS_ERR_OK);
    EXPECT_EQ(sent.blocks, kBlocksBeyondAnyBuffer);
    EXPECT_TRUE(reading) << "the line never filled";
    // Even the Sends that waited for the reader ended in under half the 20 s time-out.
    EXPECT_LT(sent.longestSendMs, static_cast<int64_t>(kSendTimeoutMs) / 2);
    ExpectBlocks(got, sent.blocks);
}

TEST_F(SerialTransportTest, DeletingAnOpenTransportWhileBytesFlowIsClean) {
    // Destroying the transport is the only shutdown here; Close is never called.
    auto io = std::make_unique<Serial_UECP_IO>(&reader);
    ASSERT_EQ(io->Open(Parameters(115200)), IDS_ERR_OK);
    std::atomic<bool> flooding{true};
    // Writes a 30-byte frame to the master about every 200 µs while the transport is destroyed.
    std::thread flood([&] {
        const Bytes frame = FrameOfLength(30, 9);
        while (flooding) {
            ::write(pty.Master(), frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return reader.Count() > 3; }));
    io.reset();
    const size_t delivered = reader.Count();
    // After reset returns, no further frame may reach the reader although bytes keep arriving for
    // 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    flooding = false;
    flood.join();
    EXPECT_EQ(reader.Count(), delivered);
}

TEST_F(SerialTransportTest, ProbeFindsMappedTerminalsOnly) {
    char file[] = "/tmp/tarvik-not-a-tty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Port 6 is a regular file and port 7 a missing path; neither may count as a serial port.
    ASSERT_TRUE(map.Map(6, file));
    ASSERT_TRUE(map.Map(7, "/nonexistent/tarvik-device"));

    SerialPortInfo info;
    ASSERT_TRUE(ProbeSerialPort(kPort, &info));
    EXPECT_EQ(info.portNumber, kPort);
    // devicePath is the com5 entry in the map directory; resolvedPath is the slave it leads to.
    EXPECT_EQ(info.devicePath, map.Path() + "/com5");
    EXPECT_EQ(info.resolvedPath, pty.SlavePath());
    EXPECT_EQ(info.access.status, SerialOpenStatus::kOk);
    EXPECT_FALSE(ProbeSerialPort(6, nullptr));
    EXPECT_FALSE(ProbeSerialPort(7, nullptr));

    bool listed = false;
    for (const auto& port : ProbeSerialPorts()) {
        EXPECT_NE(port.portNumber, 6);
        EXPECT_NE(port.portNumber, 7);
        // Listed ports never exceed kMaxListedComPort, and port 5 must be among them.
        EXPECT_LE(port.portNumber, kMaxListedComPort);
        listed = listed || port.portNumber == kPort;
    }
    EXPECT_TRUE(listed);
    ::unlink(file);
}

}  // namespace
