/*
 * Tests the device simulator as a separate process, reached over a pseudo-terminal or loopback TCP
 * the way the updater reaches a device. LineClient frames each request and parses the replies into
 * ClientFrames that carry the message, a CRC verdict and a sequence counter. Each test starts a
 * DevsimProcess with options that set its rate, its starting mode and its faults, then exchanges a
 * few messages. It then checks the replies and their timing, the simulator's message log, or the
 * flash dump it leaves after Stop. The helpers open a fresh connection for each request and wait
 * for silence after the expected frames, so extra replies are caught too.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "tests/support/devsim_process.h"
#include "tests/devsim/line_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Send wraps each of these in a frame. An optional second argument sets the frame's sequence
// counter, which the replies carry back, as the late-acknowledgement tests check.
const Bytes kVersionRequest = {0x2D, 0x03, 0x52, 0x53, 0x7E};
const Bytes kTypeRequest = {0x2D, 0x03, 0x52, 0x53, 0x7B};
const Bytes kStartUpdate = {0x2D, 0x03, 0x52, 0x53, 0xEF};
const Bytes kFinish = {0x2D, 0x03, 0x52, 0x53, 0x53};
const Bytes kAck0 = {0x18, 0x00};

// Long enough for "it happens" on a loaded machine; "it did not happen" is
// measured against the updater's own answer time-outs (at most 900 ms).
constexpr int kAnswerMs = 5000;
// Equal to the updater's longest answer time-out: nothing within it means the updater would have
// given up too.
constexpr int kSilenceMs = 900;

// The erase request with the part number appended.
Bytes Erase(uint8_t part) { return {0x2D, 0x03, 0x52, 0x53, 0x51, part}; }

// Segment and offset go high byte first, and the length takes one byte. For example, Block(0x8000,
// 0x0040, 64 bytes) adds 0x80, 0x00, 0x00, 0x40, 0x40 and then the data.
Bytes Block(uint16_t segment, uint16_t offset, const Bytes& data) {
    Bytes message = {0x2D,
                     0x03,
                     0x52,
                     0x53,
                     0x50,
                     static_cast<uint8_t>(segment >> 8),
                     static_cast<uint8_t>(segment & 0xFF),
                     static_cast<uint8_t>(offset >> 8),
                     static_cast<uint8_t>(offset & 0xFF),
                     static_cast<uint8_t>(data.size())};
    std::copy(data.begin(), data.end(), std::back_inserter(message));
    return message;
}

// Byte i is seed + 7i modulo 256, so seed 0x11 starts 0x11, 0x18, 0x1F. Such bytes can be 0xFF,
// which is why the flash check counts the files' own 0xFF bytes too.
Bytes Pattern(size_t count, uint8_t seed) {
    Bytes data(count);
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

// The version's characters follow the fixed bytes with no terminator.
Bytes FirmwareVersionAnswer(const std::string& version) {
    Bytes answer = {0x2D, 0x08, 0x52, 0x53, 0x7E};
    std::copy(version.begin(), version.end(), std::back_inserter(answer));
    return answer;
}

// Drops the CRC verdict and the counter, so replies compare by content alone.
std::vector<Bytes> Messages(const std::vector<ClientFrame>& frames) {
    std::vector<Bytes> messages;
    for (const ClientFrame& frame : frames) {
        messages.push_back(frame.message);
    }
    return messages;
}

// One request on a fresh connection, as the updater makes each attempt.
std::vector<ClientFrame> Exchange(const DevsimProcess& device, speed_t rate,
                                  const Bytes& request, size_t expected, int timeoutMs) {
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), rate);
    if (!client || !client->Send(request)) {
        ADD_FAILURE() << "cannot talk to " << device.DevicePath();
        return {};
    }
    // Receive returns the frames that arrived within the time-out, which may be fewer than asked
    // for or none.
    return client->Receive(expected, timeoutMs);
}

// Everything the device sends for one request: the expected frames may take
// long on a loaded machine; then nothing more may come within the time-out.
std::vector<ClientFrame> ExchangeExactly(const DevsimProcess& device, speed_t rate,
                                         const Bytes& request, size_t expected) {
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), rate);
    if (!client || !client->Send(request)) {
        ADD_FAILURE() << "cannot talk to " << device.DevicePath();
        return {};
    }
    std::vector<ClientFrame> frames;
    // With nothing expected, the wait for answers is skipped and only the silence check runs.
    if (expected > 0) {
        frames = client->Receive(expected, kAnswerMs);
    }
    // Any frame within the silence window is appended, so the caller's size check fails on extra
    // replies.
    for (ClientFrame& extra : client->Receive(1, kSilenceMs)) {
        frames.push_back(std::move(extra));
    }
    return frames;
}

// Repeats the boot loader probe until it answers, as the updater does after
// the start command.
bool WaitForBootLoader(const DevsimProcess& device) {
    // Up to 50 probes of 100 ms each at 115200, about five seconds for the reboot.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!Exchange(device, B115200, kVersionRequest, 1, 100).empty()) {
            return true;
        }
    }
    return false;
}

// Rates not listed, 115200 among them, map to B115200.
speed_t SpeedCode(int rate) {
    switch (rate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 9600:
            return B9600;
        case 38400:
            return B38400;
        default:
            return B115200;
    }
}

struct RateCase {
    int deviceRate;
    int lineRate;
    bool answers;
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << "device " << c.deviceRate << ", line " << c.lineRate;
}

class DevsimFirmwareRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DevsimFirmwareRate, AnswersTheVersionOnlyAtItsOwnRate) {
    const RateCase& c = GetParam();
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty,
                             {"--rate", std::to_string(c.deviceRate), "--firmware-version",
                              "V2.14"}))
        << device.Error();

    // Ack and answer, two frames, when the rates match; otherwise none may come at all.
    std::vector<ClientFrame> frames =
        ExchangeExactly(device, SpeedCode(c.lineRate), kVersionRequest, c.answers ? 2 : 0);

    if (c.answers) {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(frames[0].valid && frames[1].valid);
        EXPECT_EQ(Messages(frames), (std::vector<Bytes>{kAck0, FirmwareVersionAnswer("V2.14")}));
    } else {
        EXPECT_TRUE(frames.empty());
        // At a wrong rate the simulator logs that it ignored 13 bytes, the version request as
        // framed on the line, and it records no received message.
        EXPECT_TRUE(device.WaitForLogLine(
            [](const std::string& line) { return line.rfind("IGNORED bytes=13 rate=", 0) == 0; },
            kAnswerMs));
        EXPECT_TRUE(device.ReceivedMessages().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DevsimFirmwareRate,
                         ::testing::Values(RateCase{9600, 9600, true},
                                           RateCase{1200, 1200, true},
                                           RateCase{38400, 38400, true},
                                           RateCase{9600, 2400, false},
                                           RateCase{9600, 115200, false},
                                           RateCase{1200, 9600, false}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return "Device" + std::to_string(info.param.deviceRate) + "Line" +
                                    std::to_string(info.param.lineRate);
                         });

TEST(Devsim, BootLoaderAnswersTheProbeAt115200WithoutAcknowledgement) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--bios-version",
                                                        "B1.7"}))
        << device.Error();

    // The boot loader does not hear 9600 baud.
    EXPECT_TRUE(Exchange(device, B9600, kVersionRequest, 1, kSilenceMs).empty());

    // Exactly one frame: the boot loader's answer comes with no acknowledgement before it.
    std::vector<ClientFrame> frames = ExchangeExactly(device, B115200, kVersionRequest, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].valid);
    EXPECT_EQ(frames[0].message, (Bytes{0x7E, 0x05, 'B', '1', '.', '7', 0x00}));
}

// Where this process may ask for real-time scheduling, so may the simulator:
// it then answers above everything normally scheduled, and the system stops it
// should it ever run for two seconds without once waiting.
TEST(Devsim, RunsWithRealTimePriorityAndCannotHoldACoreWherePermitted) {
    // Probes whether this process may use SCHED_FIFO, then goes back to normal scheduling so that
    // the test itself does not keep running in real time.
    sched_param probe{};
    probe.sched_priority = sched_get_priority_min(SCHED_FIFO);
    const bool permitted = sched_setscheduler(0, SCHED_FIFO, &probe) == 0;
    if (permitted) {
        sched_param normal{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_OTHER, &normal), 0);
    }
    DevsimProcess device;
    // Started before the skip, so a simulator that fails to start fails the test even where real
    // time is not permitted.
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--start-in-bios"})) << device.Error();
    if (!permitted) {
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    EXPECT_EQ(sched_getscheduler(device.Pid()), SCHED_FIFO);
    rlimit limit{};
    // With a null new limit, prlimit only reads the child's limit. RLIMIT_RTTIME is in
    // microseconds, so 2000 × 1000 is two seconds.
    ASSERT_EQ(prlimit(device.Pid(), RLIMIT_RTTIME, nullptr, &limit), 0);
    EXPECT_LE(limit.rlim_cur, rlim_t{2000} * 1000);
    // A finite hard limit, so the simulator cannot lift its own soft limit without bound.
    EXPECT_NE(limit.rlim_max, RLIM_INFINITY);
}

TEST(Devsim, StartCommandRebootsIntoTheBootLoaderWithoutAcknowledgement) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--reboot-delay-ms", "200"}))
        << device.Error();

    // The start command gets no reply within 300 ms.
    EXPECT_TRUE(Exchange(device, B9600, kStartUpdate, 1, 300).empty());
    // After the 200 ms reboot delay the boot loader answers at 115200, and the firmware no longer
    // answers at 9600.
    ASSERT_TRUE(WaitForBootLoader(device));
    EXPECT_TRUE(Exchange(device, B9600, kVersionRequest, 1, kSilenceMs).empty());
}

TEST(Devsim, FlashesBlocksAtSegmentTimesSixteenPlusOffsetAndRebootsWithTheNewVersion) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty,
                             {"--start-in-bios", "--new-version", "V3.01", "--reboot-delay-ms",
                              "100"}))
        << device.Error();
    const Bytes firmware = Pattern(64, 0x11);
    const Bytes dsp = Pattern(17, 0x5A);

    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    // Erases parts 0 to 2, writes one block at segment 0x8000 offset 0x40 and one at segment
    // 0xC000, then finishes; each step must get kAck0.
    for (const Bytes& request :
         {Erase(0), Erase(1), Erase(2), Block(0x8000, 0x0040, firmware), Block(0xC000, 0, dsp),
          kFinish}) {
        ASSERT_TRUE(client->Send(request));
        std::vector<ClientFrame> frames = client->Receive(1, kAnswerMs);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].message, kAck0);
    }
    // The client is closed before the rebooted device is polled on fresh connections.
    client.reset();

    std::vector<ClientFrame> frames = std::vector<ClientFrame>();
    // Up to 50 tries of 100 ms for the rebooted firmware to send both its ack and the new version.
    for (int attempt = 0; attempt < 50 && frames.size() < 2; ++attempt) {
        frames = Exchange(device, B9600, kVersionRequest, 2, 100);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].message, FirmwareVersionAnswer("V3.01"));

    EXPECT_EQ(device.Stop(), 0);
    const Bytes dump = device.ReadFlashDump();
    // 0x100000 bytes: the dump holds the whole 1 MiB flash.
    ASSERT_EQ(dump.size(), 0x100000u);
    // 0x8000 × 16 + 0x40 = 0x80040, and 0xC000 × 16 = 0xC0000.
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), dump.begin() + 0x80040));
    EXPECT_TRUE(std::equal(dsp.begin(), dsp.end(), dump.begin() + 0xC0000));
    // Bytes other than 0xFF across the dump must equal those in the two files, so nothing else in
    // flash was written.
    const size_t written = static_cast<size_t>(
        std::count_if(dump.begin(), dump.end(), [](uint8_t byte) { return byte != 0xFF; }));
    const size_t expected = static_cast<size_t>(
        std::count_if(firmware.begin(), firmware.end(), [](uint8_t b) { return b != 0xFF; }) +
        std::count_if(dsp.begin(), dsp.end(), [](uint8_t b) { return b != 0xFF; }));
    EXPECT_EQ(written, expected);
}

TEST(Devsim, NegativeAcknowledgementForAChosenBlockAndNumberOfAttempts) {
    DevsimProcess device;
    // "1:16:2" makes block 1's first two attempts answer 16 and its third succeed; the codes below
    // trace that as 0, 0, 16, 16, 0.
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--nack", "1:16:2"}))
        << device.Error();
    const Bytes first = Pattern(64, 1);
    const Bytes second = Pattern(64, 2);

    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    std::vector<uint8_t> codes;
    for (const Bytes& request : {Erase(0), Block(0x8000, 0, first), Block(0x8000, 64, second),
                                 Block(0x8000, 64, second), Block(0x8000, 64, second)}) {
        ASSERT_TRUE(client->Send(request));
        std::vector<ClientFrame> frames = client->Receive(1, kAnswerMs);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].message.size(), 2u);
        codes.push_back(frames[0].message[1]);
    }
    EXPECT_EQ(codes, (std::vector<uint8_t>{0, 0, 16, 16, 0}));

    // Writing over memory that was not erased fails the verify, as on the real part.
    ASSERT_TRUE(client->Send(Block(0x8000, 0, Pattern(64, 9))));
    std::vector<ClientFrame> frames = client->Receive(1, kAnswerMs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message, (Bytes{0x18, 17}));

    EXPECT_EQ(device.Stop(), 0);
    const Bytes dump = device.ReadFlashDump();
    ASSERT_EQ(dump.size(), 0x100000u);
    // After its retries, block 1 is in flash at 0x80000 + 64.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), dump.begin() + 0x80040));
}

// A late acknowledgement keeps the device busy: what arrives meanwhile is
// handled after it, in order, and every reply carries its request's counter.
TEST(Devsim, LateAcknowledgementsOfAnEraseAndOfAFirstBlockAttempt) {
    DevsimProcess device;
    // Erase(1) is answered 700 ms late. Block 1's first attempt is answered 400 ms late and
    // refused with 17, once.
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty,
                             {"--start-in-bios", "--ack-delay-ms", "erase:1:700", "--ack-delay-ms",
                              "block:1:400", "--nack", "1:17:1"}))
        << device.Error();
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    struct Step {
        Bytes request;
        uint8_t counter;
        int atLeastMs;  // before the device answers
    };
    const Bytes block1 = Pattern(64, 2);
    // Counters 1, 2 and 3 each come back on their own reply; only the erase of part 1 must take
    // its 700 ms.
    for (const Step& step : {Step{Erase(0), 1, 0}, Step{Erase(1), 2, 700},
                             Step{Block(0x8000, 0, Pattern(64, 1)), 3, 0}}) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->Send(step.request, step.counter));
        std::vector<ClientFrame> frames = client->Receive(1, kAnswerMs);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].message, kAck0);
        EXPECT_EQ(frames[0].sequenceCounter, step.counter);
        EXPECT_GE(since(start), step.atLeastMs);
    }

    // Block 1 and at once its repeat: the first attempt's refusal comes late,
    // and the repeat is answered only after it.
    const auto start = std::chrono::steady_clock::now();
    // Counters 4 and 5 are sent back to back. The refusal for 4 comes first, after its delay, and
    // the ack for 5 only then.
    ASSERT_TRUE(client->Send(Block(0x8000, 64, block1), 4));
    ASSERT_TRUE(client->Send(Block(0x8000, 64, block1), 5));
    std::vector<ClientFrame> frames = client->Receive(2, kAnswerMs);
    EXPECT_GE(since(start), 400);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].message, (Bytes{0x18, 17}));
    EXPECT_EQ(frames[0].sequenceCounter, 4);
    EXPECT_EQ(frames[1].message, kAck0);
    EXPECT_EQ(frames[1].sequenceCounter, 5);

    EXPECT_EQ(device.Stop(), 0);
    const std::vector<std::string> log = device.ReadMessageLog();
    // The log names each delayed reply by its bytes in hex: the code 17 appears as 11.
    EXPECT_EQ(std::count(log.begin(), log.end(), "BUSY ms=700 before msg=18 00"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "BUSY ms=400 before msg=18 11"), 1);
    const Bytes dump = device.ReadFlashDump();
    ASSERT_EQ(dump.size(), 0x100000u);
    // The repeat of block 1 was written at 0x80040 despite the refused first attempt.
    EXPECT_TRUE(std::equal(block1.begin(), block1.end(), dump.begin() + 0x80040));
}

// The last line of the message log counts every byte that crossed the line,
// frames or not, at any rate.
TEST(Devsim, CountsTheBytesOfTheLineAsItEnds) {
    DevsimProcess quiet;
    ASSERT_TRUE(quiet.Start(DevsimProcess::Line::Pty)) << quiet.Error();
    // BytesReceived is -1 until the log has its last line, which Stop brings; a line that carried
    // nothing gives 0.
    EXPECT_EQ(quiet.BytesReceived(), -1);
    EXPECT_EQ(quiet.Stop(), 0);
    EXPECT_EQ(quiet.BytesReceived(), 0);

    DevsimProcess talking;
    ASSERT_TRUE(talking.Start(DevsimProcess::Line::Pty)) << talking.Error();
    {
        std::unique_ptr<LineClient> client = LineClient::OpenPty(talking.DevicePath(), B2400);
        ASSERT_TRUE(client && client->Send(kVersionRequest));
        ASSERT_TRUE(talking.WaitForLogLine(
            [](const std::string& line) { return line.rfind("IGNORED bytes=13", 0) == 0; },
            kAnswerMs));
    }
    EXPECT_EQ(talking.Stop(), 0);
    // The 13 bytes sent at the wrong rate were ignored as frames but are still counted.
    EXPECT_EQ(talking.BytesReceived(), 13);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    // Each frame the firmware sends for one version request: message and CRC verdict.
    std::vector<std::pair<Bytes, bool>> frames;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class DevsimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DevsimFault, ShapesTheReplyToAVersionRequest) {
    const FaultCase& c = GetParam();
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, c.options)) << device.Error();

    // Waits for as many frames as the case expects, then for silence, so a fault that adds frames
    // shows up as a mismatch.
    std::vector<ClientFrame> frames =
        ExchangeExactly(device, B9600, kVersionRequest, c.frames.size());

    std::vector<std::pair<Bytes, bool>> received;
    for (const ClientFrame& frame : frames) {
        received.emplace_back(frame.message, frame.valid);
    }
    EXPECT_EQ(received, c.frames);
}

const Bytes kVersion = FirmwareVersionAnswer("V2.14");

// Each case changes one thing about the reply. The CRC fault damages either the answer or the
// first frame. The ack can be left out, or the answer, or everything, or the two can come in
// reverse order. An ack code can replace the whole reply. --burst 2 adds two extra messages after
// the answer. A four-character version gives a shorter answer.
INSTANTIATE_TEST_SUITE_P(
    Faults, DevsimFault,
    ::testing::Values(
        FaultCase{"Regular", {}, {{kAck0, true}, {kVersion, true}}},
        FaultCase{"DamagedAnswer", {"--corrupt-crc", "answer"}, {{kAck0, true}, {kVersion, false}}},
        FaultCase{"DamagedFirstFrame", {"--corrupt-crc", "1"}, {{kAck0, false}, {kVersion, true}}},
        FaultCase{"Noise", {"--noise"}, {{kAck0, true}, {kVersion, true}}},
        FaultCase{"NoAck", {"--no-ack"}, {{kVersion, true}}},
        FaultCase{"NoAnswer", {"--no-answer"}, {{kAck0, true}}},
        FaultCase{"AnswerFirst", {"--answer-before-ack"}, {{kVersion, true}, {kAck0, true}}},
        FaultCase{"AckCode", {"--ack-code", "17"}, {{Bytes{0x18, 17}, true}}},
        FaultCase{"Silent", {"--silent"}, {}},
        FaultCase{"Burst",
                  {"--burst", "2"},
                  {{kAck0, true},
                   {kVersion, true},
                   {Bytes{0x2D, 0x05, 0x52, 0x53, 0xB1, 0, 1}, true},
                   {Bytes{0x2D, 0x05, 0x52, 0x53, 0xB1, 0, 2}, true}}},
        FaultCase{"ShortVersion",
                  {"--firmware-version", "V2.1"},
                  {{kAck0, true}, {Bytes{0x2D, 0x07, 0x52, 0x53, 0x7E, 'V', '2', '.', '1'}, true}}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Devsim, RefusedEraseAndSilentBootLoader) {
    DevsimProcess refusing;
    ASSERT_TRUE(refusing.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--refuse-erase",
                                                          "1:6"}))
        << refusing.Error();
    // "1:6" refuses the erase of part 1 with code 6.
    std::vector<ClientFrame> frames = Exchange(refusing, B115200, Erase(1), 1, kAnswerMs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message, (Bytes{0x18, 6}));

    DevsimProcess silent;
    ASSERT_TRUE(silent.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--silent-bios"}))
        << silent.Error();
    // The silent boot loader sends nothing, yet its log shows it received the request.
    EXPECT_TRUE(Exchange(silent, B115200, kVersionRequest, 1, kSilenceMs).empty());
    EXPECT_TRUE(silent.WaitForLogLine(
        [](const std::string& line) { return line.rfind("RX ", 0) == 0; }, kAnswerMs));
}

// Waits until at least count lines of the message log start with prefix.
bool WaitForLines(const DevsimProcess& device, const std::string& prefix, size_t count) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::vector<std::string> lines = device.ReadMessageLog();
        if (static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
                return line.rfind(prefix, 0) == 0;
            })) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// modeLine is the log prefix to wait for, and modeLines is how many lines with it must be there
// before the device counts as back.
struct ReturnCase {
    const char* name;
    const char* option;
    const char* modeLine;
    size_t modeLines;
    bool firmwareAnswers;
    bool bootLoaderAnswers;
};

void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.name; }

class DevsimAfterFinish : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(DevsimAfterFinish, ComesBackAsAsked) {
    const ReturnCase& c = GetParam();
    std::vector<std::string> options = {"--start-in-bios", "--reboot-delay-ms", "50"};
    // An empty option adds nothing.
    if (*c.option != '\0') {
        options.push_back(c.option);
    }
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, options)) << device.Error();

    std::vector<ClientFrame> frames = Exchange(device, B115200, kFinish, 1, kAnswerMs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message, kAck0);
    ASSERT_TRUE(WaitForLines(device, c.modeLine, c.modeLines));

    // After finishing, the device answers at 9600 with two frames as firmware, at 115200 with one
    // as boot loader, or on neither.
    EXPECT_EQ(ExchangeExactly(device, B9600, kVersionRequest, c.firmwareAnswers ? 2 : 0).size(),
              c.firmwareAnswers ? 2u : 0u);
    EXPECT_EQ(ExchangeExactly(device, B115200, kVersionRequest, c.bootLoaderAnswers ? 1 : 0)
                  .size(),
              c.bootLoaderAnswers ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Returns, DevsimAfterFinish,
    ::testing::Values(ReturnCase{"Firmware", "", "MODE firmware", 1, true, false},
                      ReturnCase{"NoReturn", "--no-return", "MODE gone", 1, false, false},
                      ReturnCase{"InBios", "--return-in-bios", "MODE bios", 2, false, true}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.name); });

// The UART model judges each byte by the rate set when it has left the sender:
// a frame whose sender changes the rate at once is garbled, one whose sender
// waits until it is out is heard.
TEST(Devsim, UartModelHearsOnlyBytesThatLeftAtTheirRate) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--uart"})) << device.Error();
    {
        std::unique_ptr<LineClient> early = LineClient::OpenPty(device.DevicePath(), B9600);
        // The rate is changed right after Send, before the bytes have left at 9600. The model
        // hears them at 38400, garbles them, and logs a single ignored byte at that rate.
        ASSERT_TRUE(early && early->Send(kVersionRequest) && early->SetRate(B38400));
        EXPECT_TRUE(early->Receive(1, kSilenceMs).empty());
    }
    EXPECT_TRUE(WaitForLines(device, "IGNORED bytes=1 rate=38400", 1));
    std::unique_ptr<LineClient> patient = LineClient::OpenPty(device.DevicePath(), B9600);
    ASSERT_TRUE(patient && patient->Send(kVersionRequest));
    // 12 bytes at 9600 baud take 12.5 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(patient->SetRate(B38400));
    EXPECT_EQ(Messages(patient->Receive(2, kAnswerMs)),
              (std::vector<Bytes>{kAck0, FirmwareVersionAnswer("V2.14")}));
}

// A self-numbering device puts its own running counter into what it sends.
TEST(Devsim, SelfNumberingRepliesCarryTheDevicesOwnCounter) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--self-numbering"})) << device.Error();
    const std::vector<ClientFrame> first = Exchange(device, B9600, kVersionRequest, 2, kAnswerMs);
    const std::vector<ClientFrame> second = Exchange(device, B9600, kVersionRequest, 2, kAnswerMs);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // The counter runs on across connections, 0x40 to 0x43, whatever the requests carried.
    EXPECT_EQ(first[0].sequenceCounter, 0x40);
    EXPECT_EQ(first[1].sequenceCounter, 0x41);
    EXPECT_EQ(second[0].sequenceCounter, 0x42);
    EXPECT_EQ(second[1].sequenceCounter, 0x43);
}

// A device that always answers with counter 0, whatever the request carried.
TEST(Devsim, ZeroCounterRepliesCarryCounterZero) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--zero-counter"}))
        << device.Error();
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    // The request carries counter 7, and the reply still carries 0.
    ASSERT_TRUE(client->Send(Erase(0), 7));
    const std::vector<ClientFrame> frames = client->Receive(1, kAnswerMs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message, kAck0);
    EXPECT_EQ(frames[0].sequenceCounter, 0);
}

// A block lost on the line twice: the device does nothing with the first two
// attempts, writes and acknowledges the third.
TEST(Devsim, ABlockLostOnTheLineGetsNoReply) {
    DevsimProcess device;
    // "0:2" loses block 0 on its first two attempts.
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty,
                             {"--start-in-bios", "--lose-block", "0:2"}))
        << device.Error();
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(Erase(0)));
    ASSERT_EQ(client->Receive(1, kAnswerMs).size(), 1u);
    const Bytes data = Pattern(64, 5);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(client->Send(Block(0x8000, 0, data)));
        EXPECT_TRUE(client->Receive(1, kSilenceMs).empty()) << "attempt " << attempt;
    }
    ASSERT_TRUE(client->Send(Block(0x8000, 0, data)));
    const std::vector<ClientFrame> frames = client->Receive(1, kAnswerMs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message, kAck0);
    EXPECT_EQ(device.Stop(), 0);
    const Bytes flash = device.ReadFlashDump();
    ASSERT_EQ(flash.size(), 0x100000u);
    // Segment 0x8000, offset 0 lands at 0x80000.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x80000));
}

// A late acknowledgement that does not hold the device up: the next block is
// acknowledged at once, the late one after its time.
TEST(Devsim, ALateAcknowledgementComesAfterTheNextBlocks) {
    DevsimProcess device;
    // Block 0 is refused with 17 once, and its reply comes 400 ms late. Block 1's ack is sent at
    // once, ahead of it.
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty,
                             {"--start-in-bios", "--late-ack", "0:400", "--nack", "0:17:1"}))
        << device.Error();
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(Erase(0)));
    ASSERT_EQ(client->Receive(1, kAnswerMs).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Send(Block(0x8000, 0, Pattern(64, 1)), 1));
    ASSERT_TRUE(client->Send(Block(0x8000, 64, Pattern(64, 2)), 2));
    const std::vector<ClientFrame> next = client->Receive(1, kAnswerMs);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].message, kAck0);
    EXPECT_EQ(next[0].sequenceCounter, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    const std::vector<ClientFrame> late = client->Receive(1, kAnswerMs);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].message, (Bytes{0x18, 17}));
    EXPECT_EQ(late[0].sequenceCounter, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(Devsim, VanishesMidTransfer) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty,
                             {"--start-in-bios", "--vanish-after-blocks", "1"}))
        << device.Error();
    std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B115200);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(Block(0x8000, 0, Pattern(64, 3))));
    EXPECT_EQ(client->Receive(1, kAnswerMs).size(), 1u);
    ASSERT_TRUE(client->Send(Block(0x8000, 64, Pattern(64, 4))));
    EXPECT_TRUE(client->WaitForHangup(kAnswerMs));
    EXPECT_EQ(device.Stop(), 0);
}

TEST(Devsim, WhatNobodyReadIsGoneWhenTheLineIsOpenedAgain) {
    DevsimProcess device;
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty)) << device.Error();
    {
        std::unique_ptr<LineClient> client = LineClient::OpenPty(device.DevicePath(), B9600);
        ASSERT_TRUE(client && client->Send(kVersionRequest));
        ASSERT_TRUE(device.WaitForLogLine(
            [](const std::string& line) { return line.rfind("TX msg=2D", 0) == 0; },
            kAnswerMs));
    }
    // The reply was written to a connection that is now closed. After 100 ms a new connection must
    // not receive it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::unique_ptr<LineClient> next = LineClient::OpenPty(device.DevicePath(), B9600);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->Receive(1, 300).empty());
}

TEST(Devsim, PaceTakesTheLinesRealTime) {
    // Request 13 bytes, acknowledgement 10, answer 18: 41 bytes of 10 bits.
    constexpr double kLineSeconds = 41 * 10 / 1200.0;
    double seconds[2] = {};
    // seconds[0] is the unpaced run and seconds[1] the paced one; only the paced one is checked.
    for (bool pace : {false, true}) {
        std::vector<std::string> options = {"--rate", "1200"};
        if (pace) {
            options.push_back("--pace");
        }
        DevsimProcess device;
        ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, options)) << device.Error();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Exchange(device, B1200, kVersionRequest, 2, kAnswerMs).size(), 2u);
        seconds[pace] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    RecordProperty("unpaced_ms", static_cast<int>(seconds[0] * 1000));
    RecordProperty("paced_ms", static_cast<int>(seconds[1] * 1000));
    // Pacing can only make an exchange slower, so a lower bound is safe on a
    // loaded machine; an upper bound would not be.
    EXPECT_GE(seconds[1], kLineSeconds * 0.9);
}

TEST(Devsim, ServesTcpOnLoopbackWithoutARate) {
    DevsimProcess device;
    // Over TCP no rate is set. The type is given padded with spaces to ten characters, and it
    // comes back byte for byte in the answer.
    ASSERT_TRUE(device.Start(DevsimProcess::Line::Tcp, {"--type", "K43 DSP   "}))
        << device.Error();
    ASSERT_GT(device.TcpPort(), 0);
    std::unique_ptr<LineClient> client = LineClient::OpenTcp(device.TcpPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(kTypeRequest, 7));
    std::vector<ClientFrame> frames = client->Receive(2, kAnswerMs);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].message,
              (Bytes{0x2D, 0x0D, 0x52, 0x53, 0x7B, 'K', '4', '3', ' ', 'D', 'S', 'P', ' ', ' ',
                     ' '}));
    // The simulator records the received request with its counter 7 and a good CRC.
    std::vector<DevsimReceivedMessage> received = device.ReceivedMessages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].sequenceCounter, 7);
    EXPECT_TRUE(received[0].crcOk);
    EXPECT_EQ(received[0].message, kTypeRequest);
}

TEST(Devsim, RefusesBadOptions) {
    // Each list breaks an option's format or range: a missing field, a code over 255, a rate not
    // offered, a frame number of 0, part 3, TCP port 0, a bad delay kind or part, a non-number, or
    // two ways of numbering replies at once.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--nack", "1:2"},
                                                    {"--nack", "1:300:1"},
                                                    {"--rate", "1000"},
                                                    {"--corrupt-crc", "0"},
                                                    {"--refuse-erase", "3"},
                                                    {"--tcp", "0"},
                                                    {"--ack-delay-ms", "erase:3:100"},
                                                    {"--ack-delay-ms", "finish:0:100"},
                                                    {"--ack-delay-ms", "block:1"},
                                                    {"--lose-block", "1"},
                                                    {"--late-ack", "1:x"},
                                                    {"--self-numbering", "--zero-counter"}}) {
        DevsimProcess device;
        EXPECT_FALSE(device.Start(DevsimProcess::Line::Pty, options, 5000)) << options[0];
        // The simulator refuses each list by exiting with status 64, which Start reports in its
        // error.
        EXPECT_NE(device.Error().find("exit status 64"), std::string::npos) << device.Error();
    }
}

}  // namespace
