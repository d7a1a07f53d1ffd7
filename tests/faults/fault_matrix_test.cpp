// tarvik-cli against tarvik-devsim misbehaving on purpose: one row per fault,
// each with the result code and texts it must end in. A run may report success
// only when every block was accepted, and after every successful run the
// simulated flash holds exactly the image. Each row also writes its line of the
// report to fault_matrix/<row>.md in the build tree: what its checks expected
// beside what they saw, both made from the values the checks compare.
//
// Most rows start the device in its boot loader, so that they skip the fixed
// 2000 ms wait after the start command; rows that end in success still pay the
// 6000 ms wait after the finish command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_lock.h"
#include "platform/sha256.h"
#include "tests/support/child_process.h"
#include "tests/support/devsim_process.h"
#include "tests/support/file_text.h"
#include "tests/support/json_line.h"
#include "tests/support/port_holder.h"
#include "tests/support/port_map.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kCliTimeoutMs = 120000;
constexpr uint32_t kFirmwareBase = 0x80000;
constexpr uint32_t kFlashSize = 0x100000;
// Four blocks: three whole ones and a short last one.
constexpr int kImageLength = 200;

const char* const kUpdateOk = "Update operation successfully finished.";
const char* const kUpdateFailed = "Update operation failed!";
const char* const kFirmwareFlashFailed = "Error while flashing the Tarvik firmware.";
const char* const kFirmwareOpenFailed = "Cannot open the file with the Tarvik firmware.";
// Where a failure after the erase (or an interruption then) leaves the device,
// and how to finish, in tarvik-cli's words.
const char* const kLeftPartlyWritten =
    "The Tarvik waits in its Bios; its firmware is erased or only partly written.\n"
    "Run tarvik-cli again to finish the update.";
// Eight blocks, so that block 5 exists.
constexpr int kBlocksImageLength = 8 * 64;

// What one run of tarvik-cli --json showed.
struct Outcome {
    int exitStatus = -1;
    int connectOutcome = -1;
    int result = -1;
    int blockError = -1;
    bool backInBios = false;
    bool portLost = false;
    std::string deviceLeft;
    std::string deviceStage;
    std::string status;
    std::string detail;
    std::string portError;
    std::string portErrorText;
    std::vector<std::string> log;
    std::string err;
    std::vector<std::string> out;

    bool Succeeded() const { return exitStatus == 0 && result == 0; }

    int CountLog(const std::string& line) const {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }

    int Retries() const {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find(". retry sending of data block at ") != std::string::npos;
        }));
    }
};

// How a row expects a run of tarvik-cli to end. The row's checks and its line
// in the report are made from the same values.
struct Expected {
    int exitStatus = 0;
    int result = -1;          // -1: the run ends before an update result
    int connectOutcome = -1;  // -1: not checked
    int blockError = -1;      // -1: not checked
    int retries = -1;         // -1: not checked
    std::optional<std::string> status = std::nullopt;
    std::optional<std::string> detail = std::nullopt;
};

std::string Describe(const Expected& end) {
    std::ostringstream text;
    text << "exit " << end.exitStatus;
    if (end.result >= 0) {
        text << ", result " << end.result;
    }
    if (end.connectOutcome >= 0) {
        text << ", connect outcome " << end.connectOutcome;
    }
    if (end.blockError >= 0) {
        text << ", block error " << end.blockError;
    }
    if (end.retries >= 0) {
        text << ", " << end.retries << " retry lines";
    }
    if (end.status) {
        text << ": \"" << *end.status << "\"";
    }
    if (end.detail) {
        text << " / \"" << *end.detail << "\"";
    }
    std::string line = text.str();
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

// What a run showed, in the fields `expected` checks.
Expected Shown(const Outcome& outcome, const Expected& expected) {
    Expected shown;
    shown.exitStatus = outcome.exitStatus;
    shown.result = expected.result >= 0 ? outcome.result : -1;
    shown.connectOutcome = expected.connectOutcome >= 0 ? outcome.connectOutcome : -1;
    shown.blockError = expected.blockError >= 0 ? outcome.blockError : -1;
    shown.retries = expected.retries >= 0 ? outcome.Retries() : -1;
    if (expected.status) {
        shown.status = outcome.status;
    }
    if (expected.detail) {
        shown.detail = outcome.detail;
    }
    return shown;
}

// A port that could not be opened: the check ends as "no device found".
const Expected kPortNotOpened = {.exitStatus = 1, .connectOutcome = 1,
                                 .status = "Could not connect to Tarvik!",
                                 .detail = "Could not detect baud rate."};

std::vector<uint8_t> ImageBytes(int length, uint8_t seed) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// More of one run of tarvik-cli: where its log and stderr go, whether it speaks
// JSON, and a look at the running process every 10 ms.
struct CliRunOptions {
    std::string log;                  // empty: the row's log
    std::string errName = "cli.err";  // in the row's folder
    bool json = true;
    bool check = false;  // --check: the connection check only
    std::function<void(pid_t)> tick;
};

std::string RetryLine(int retry, int offset) {
    char line[64];
    std::snprintf(line, sizeof line, "%d. retry sending of data block at 8000:%04X", retry, offset);
    return line;
}

class FaultMatrix : public testing::Test {
protected:
    void SetUp() override {
        folder = work.Path();
        // Open to every user: one row runs the program as another user.
        chmod(folder.c_str(), 0755);
        std::ofstream(LogPath()).flush();
        chmod(LogPath().c_str(), 0666);
    }

    void TearDown() override { devsim.Stop(); }

    std::string LogPath() const { return folder + "log.txt"; }

    std::vector<uint8_t> WriteImage(int length, uint8_t seed = 1) {
        std::vector<uint8_t> image = ImageBytes(length, seed);
        const std::string path = folder + "AB_V02_15.img";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        chmod(path.c_str(), 0644);
        return image;
    }

    // The device judges every byte as a UART would (--uart) unless a row with
    // thousands of blocks turns it off.
    void StartDevice(std::vector<std::string> options) {
        if (uartModel) {
            options.push_back("--uart");
        }
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
    }

    // One update through tarvik-cli (firmware image only), on device (the
    // simulator's link unless given), with prefix before the program (another
    // user); onLine sees every stdout line as it comes.
    Outcome RunCli(const std::function<void(const std::string&)>& onLine = {},
                   const std::vector<std::string>& prefix = {}, std::string device = {},
                   const CliRunOptions& options = {}) {
        const std::string log = options.log.empty() ? LogPath() : options.log;
        std::vector<std::string> command = prefix;
        command.insert(command.end(),
                       {TARVIK_CLI_PATH, "--device", device.empty() ? devsim.DevicePath() : device,
                        "--program-dir", folder, "--log", log, "--yes"});
        if (options.json) {
            command.push_back("--json");
        }
        if (options.check) {
            command.push_back("--check");
        }
        Outcome outcome;
        CliProcess cli;
        if (!cli.Start(command, folder + options.errName)) {
            ADD_FAILURE() << "tarvik-cli did not start";
            return outcome;
        }
        std::string line;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kCliTimeoutMs);
        for (;;) {
            if (cli.ReadLine(line, options.tick ? 10 : kCliTimeoutMs)) {
                if (onLine) {
                    onLine(line);
                }
            } else if (!options.tick || cli.OutputEnded() ||
                       std::chrono::steady_clock::now() > deadline) {
                break;
            }
            if (options.tick) {
                options.tick(cli.Pid());
            }
        }
        outcome.exitStatus = cli.Finish(kCliTimeoutMs);
        outcome.out = cli.Lines();
        for (const std::string& shown : cli.Lines()) {
            const std::string notification = JsonText(shown, "notification");
            if (notification == "WM_CONNECT_DONE") {
                outcome.connectOutcome = JsonInt(shown, "outcome");
                outcome.status = JsonText(shown, "status");
                outcome.detail = JsonText(shown, "detail");
                outcome.portError = JsonText(shown, "portError");
                outcome.portErrorText = JsonText(shown, "portErrorText");
            } else if (notification == "WM_UPDATE_DONE") {
                outcome.result = JsonInt(shown, "result");
                outcome.blockError = JsonInt(shown, "blockError");
                outcome.backInBios = JsonText(shown, "backInBios") == "true";
                outcome.portLost = JsonText(shown, "portLost") == "true";
                outcome.deviceLeft = JsonText(shown, "deviceLeft");
                outcome.deviceStage = JsonText(shown, "deviceStage");
                outcome.status = JsonText(shown, "status");
                outcome.detail = JsonText(shown, "detail");
            }
        }
        outcome.log = ReadLines(log);
        outcome.err = ReadText(folder + options.errName);
        return outcome;
    }

    // Data block requests the simulator received.
    int CountDataBlocks() const {
        const std::vector<DevsimReceivedMessage> received = devsim.ReceivedMessages();
        return static_cast<int>(
            std::count_if(received.begin(), received.end(), [](const DevsimReceivedMessage& m) {
                return m.message.size() > 4 && m.message[4] == 0x50;
            }));
    }

    // The flash as the simulator left it when it was stopped.
    std::vector<uint8_t> FinalFlash() {
        devsim.Stop();
        return devsim.ReadFlashDump();
    }

    // The firmware image at its start address and nothing else written anywhere.
    void ExpectFlashHolds(const std::vector<uint8_t>& image, const std::string& run = {}) {
        const std::string prefix = run.empty() ? std::string() : run + ": ";
        const std::vector<uint8_t> flash = FinalFlash();
        if (!Check(flash.size() == kFlashSize, prefix + "a flash dump")) {
            return;
        }
        const auto erased = [](uint8_t b) { return b == 0xFF; };
        Check(std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase) &&
                  std::all_of(flash.begin(), flash.begin() + kFirmwareBase, erased) &&
                  std::all_of(flash.begin() + kFirmwareBase + static_cast<long>(image.size()),
                              flash.end(), erased),
              prefix + "flash = image");
    }

    // The flash as the simulator left it: blank.
    void ExpectFlashBlank() {
        const std::vector<uint8_t> flash = FinalFlash();
        Check(flash.size() == kFlashSize &&
                  std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }),
              "flash blank");
    }

    // A whole update (with `retries` retry lines, unless -1), and the flash
    // holding the image.
    void ExpectSuccess(const Outcome& outcome, const std::vector<uint8_t>& image, int retries = -1,
                       const std::string& run = {}) {
        ExpectEnd(outcome, {.exitStatus = 0, .result = 0, .blockError = 0, .retries = retries,
                            .status = kUpdateOk},
                  run);
        EXPECT_EQ(outcome.CountLog("Failed to flash Tarvik firmware!"), 0);
        ExpectFlashHolds(image, run);
    }

    // Failed in a data block after three attempts at the block at offset.
    void ExpectBlockFailure(const Outcome& outcome, int blockError, const std::string& reason,
                            int offset) {
        ExpectEnd(outcome, {.exitStatus = 14, .result = 14, .blockError = blockError, .retries = 2,
                            .status = kUpdateFailed,
                            .detail = std::string(kFirmwareFlashFailed) + "\n" + reason});
        CheckLogged(outcome, RetryLine(1, offset));
        CheckLogged(outcome, RetryLine(2, offset));
        CheckLogged(outcome, "Failed to flash Tarvik firmware!");
        CheckLogged(outcome, "Send 'Finish Flash Programming' command...", 0);
        ExpectLeftPartlyWritten(outcome);
    }

    // A failure after the erase says where the device waits and how to finish.
    void ExpectLeftPartlyWritten(const Outcome& outcome) {
        Check(outcome.deviceStage == "bios-partly-written", "device stage bios-partly-written");
        Check(outcome.deviceLeft.ends_with(kLeftPartlyWritten),
              std::string("\"") + kLeftPartlyWritten + "\" said");
    }

    // The run said why the port could not be opened: "device: reason", the
    // device called by the path it was given, never by a COM number that
    // tarvik-cli chose for it.
    void ExpectPortError(const Outcome& outcome, const char* name, const std::string& device,
                         const std::string& reason) {
        EXPECT_EQ(outcome.portError, name);
        Check(outcome.portErrorText == device + ": " + reason,
              "\"" + device + ": " + reason + "\"");
    }

    // What tarvik-cli --list-ports says about COM7 when it names device.
    std::string ListedPort(const std::vector<std::string>& prefix, const std::string& device) {
        const PortMap ports;
        chmod(ports.Path().c_str(), 0755);
        if (!ports.Map(7, device)) {
            return "no port map";
        }
        std::vector<std::string> command = prefix;
        command.insert(command.end(), {TARVIK_CLI_PATH, "--list-ports"});
        CliProcess cli;
        const bool started = cli.Start(command, folder + "list.err");
        if (!started || cli.Finish(kCliTimeoutMs) != 0) {
            return "tarvik-cli --list-ports failed";
        }
        for (const std::string& line : cli.Lines()) {
            if (line.rfind("COM7 ", 0) == 0) {
                return line;
            }
        }
        return "COM7 not listed";
    }

    // The way to run a program as a user who is not root: nothing when this is
    // not root already, else setpriv as the unprivileged user nobody. False,
    // with the reason, when that cannot be done.
    bool NotRoot(std::vector<std::string>& prefix, std::string& why) {
        prefix.clear();
        if (geteuid() != 0) {
            return true;
        }
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            why = "running as root without setpriv: no way to run as another user";
            return false;
        }
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        CliProcess probe;
        std::vector<std::string> command = prefix;
        command.insert(command.end(), {TARVIK_CLI_PATH, "--version"});
        if (!probe.Start(command, folder + "probe.err") || probe.Finish(kCliTimeoutMs) != 0) {
            why = "user nobody cannot run " + std::string(TARVIK_CLI_PATH) + ": " +
                  ReadText(folder + "probe.err");
            return false;
        }
        return true;
    }

    // Checks `holds`. The report lists `what` as expected, and as seen only
    // when it held.
    bool Check(bool holds, const std::string& what) {
        EXPECT_TRUE(holds) << what;
        expectedWords.push_back(what);
        seenWords.push_back(holds ? what : "NOT " + what);
        return holds;
    }

    // Checks how a run ended (`run` names it in the report when a row has
    // several).
    void ExpectEnd(const Outcome& outcome, const Expected& expected, const std::string& run = {}) {
        EXPECT_EQ(outcome.exitStatus, expected.exitStatus) << outcome.err;
        if (expected.result >= 0) {
            EXPECT_EQ(outcome.result, expected.result);
        }
        if (expected.connectOutcome >= 0) {
            EXPECT_EQ(outcome.connectOutcome, expected.connectOutcome);
        }
        if (expected.blockError >= 0) {
            EXPECT_EQ(outcome.blockError, expected.blockError);
        }
        if (expected.retries >= 0) {
            EXPECT_EQ(outcome.Retries(), expected.retries);
        }
        if (expected.status) {
            EXPECT_EQ(outcome.status, *expected.status);
        }
        if (expected.detail) {
            EXPECT_EQ(outcome.detail, *expected.detail);
        }
        const std::string prefix = run.empty() ? std::string() : run + ": ";
        expectedWords.push_back(prefix + Describe(expected));
        seenWords.push_back(prefix + Describe(Shown(outcome, expected)));
    }

    // Checks that a log line appears `times` times.
    void CheckLogged(const Outcome& outcome, const std::string& line, int times = 1) {
        const int count = outcome.CountLog(line);
        EXPECT_EQ(count, times) << line;
        const std::string what = std::to_string(times) + " x log line \"" + line + "\"";
        expectedWords.push_back(what);
        seenWords.push_back(count == times ? what
                                           : std::to_string(count) + " x log line \"" + line + "\"");
    }

    // Writes the row's line of the report: what its checks expected and what
    // they saw.
    void Record(const std::string& row) {
        std::filesystem::create_directories(TARVIK_FAULT_REPORT_DIR);
        std::string name = row;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        const auto joined = [](const std::vector<std::string>& words) {
            std::string line;
            for (const std::string& word : words) {
                line += (line.empty() ? "" : "; ") + word;
            }
            std::replace(line.begin(), line.end(), '\n', ' ');
            return line;
        };
        std::ofstream(std::string(TARVIK_FAULT_REPORT_DIR) + "/" + name + ".md")
            << "| " << row << " | " << joined(expectedWords) << " | " << joined(seenWords)
            << " |\n";
    }

    TempFolder work{"tarvik-faults"};
    std::string folder;
    bool uartModel = true;
    DevsimProcess devsim;
    std::vector<std::string> expectedWords;
    std::vector<std::string> seenWords;
};

TEST_F(FaultMatrix, NoiseBetweenFramesIsSkipped) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--noise"});
    const Outcome outcome = RunCli();
    ExpectSuccess(outcome, image, 0);
    Record("noise between frames");
}

// The device's frames with the boot loader running from the start: 1 the
// detection's version answer, 2 the probe's, 3 and 4 the erase acknowledgements,
// then one acknowledgement per block attempt; frame 6 acknowledges block 1.
TEST_F(FaultMatrix, DamagedCrcOnOneBlockAcknowledgementIsRetried) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--corrupt-crc", "6"});
    const Outcome outcome = RunCli();
    ExpectSuccess(outcome, image, 1);
    CheckLogged(outcome, RetryLine(1, 0x40));
    Record("damaged CRC on one block acknowledgement");
}

struct NackRow {
    int code;
    int blockError;      // 0: the block counts as written
    const char* reason;  // the detail's second line
};

void PrintTo(const NackRow& row, std::ostream* out) {
    *out << "code " << row.code << ", block error " << row.blockError;
}

class NegativeAcknowledgement : public FaultMatrix, public testing::WithParamInterface<NackRow> {};

TEST_P(NegativeAcknowledgement, OnTheSecondBlock) {
    const NackRow row = GetParam();
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--nack", "1:" + std::to_string(row.code) + ":3"});
    const Outcome outcome = RunCli();
    const std::string name = "NACK code " + std::to_string(row.code) + " on block 1";
    if (row.blockError == 0) {
        ExpectSuccess(outcome, image, 0);
        Record(name);
        return;
    }
    ExpectBlockFailure(outcome, row.blockError, row.reason, 0x40);
    const std::vector<uint8_t> flash = FinalFlash();
    ASSERT_EQ(flash.size(), kFlashSize);
    Check(std::equal(image.begin(), image.begin() + 64, flash.begin() + kFirmwareBase) &&
              std::all_of(flash.begin() + kFirmwareBase + 64, flash.begin() + kFirmwareBase + 0x1000,
                          [](uint8_t b) { return b == 0xFF; }),
          "flash = block 0 of the image, nothing after it");
    Record(name);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, NegativeAcknowledgement,
    testing::Values(
        NackRow{1, 15, "ACK - CRC Error"},
        NackRow{2, 16, "ACK - Message was not received (derived from the sequence counter)"},
        NackRow{3, 17, "ACK - Message unknown"}, NackRow{4, 18, "ACK - DSN Error"},
        NackRow{5, 19, "ACK - PSN Error"}, NackRow{6, 20, "ACK - Parameter out of range"},
        NackRow{7, 21, "ACK - Message element length error"},
        NackRow{8, 22, "ACK - Message field length error"},
        NackRow{9, 23, "ACK - Message not acceptable"},
        NackRow{10, 24, "ACK - End message missing (FF hex)"},
        NackRow{11, 25, "ACK - Buffer overflow"}, NackRow{12, 26, "ACK - Bad stuffing"},
        NackRow{13, 27, "ACK - Unexpected end of message (FF hex)"}, NackRow{14, 0, ""},
        NackRow{15, 29, "Bit6 toggles."}, NackRow{16, 30, "Bit 7 still inverted."},
        NackRow{17, 31, "Verify failed."}, NackRow{18, 14, "ACK - Undefined response code"},
        NackRow{255, 14, "ACK - Undefined response code"}),
    [](const testing::TestParamInfo<NackRow>& info) {
        return "Code" + std::to_string(info.param.code);
    });

// The device stops answering in the middle of the transfer: the process is
// frozen once the eighth block is under way, and thawed when the run is over.
TEST_F(FaultMatrix, SilenceInTheMiddleOfTheTransfer) {
    uartModel = false;
    const std::vector<uint8_t> image = WriteImage(256 * 64);
    StartDevice({"--start-in-bios", "--pace"});
    std::atomic<bool> frozen{false};
    const Outcome outcome = RunCli([&](const std::string& line) {
        if (!frozen && JsonText(line, "notification") == "WM_PROGRESS_STEP" &&
            JsonInt(line, "block") == 8) {
            kill(devsim.Pid(), SIGSTOP);
            frozen = true;
        }
    });
    ASSERT_TRUE(frozen);
    kill(devsim.Pid(), SIGCONT);
    ExpectEnd(outcome, {.exitStatus = 14, .result = 14, .blockError = 6, .retries = 2,
                        .status = kUpdateFailed,
                        .detail = std::string(kFirmwareFlashFailed) + "\nIO read timeout"});
    CheckLogged(outcome, "Failed to flash Tarvik firmware!");
    const std::vector<uint8_t> flash = FinalFlash();
    ASSERT_EQ(flash.size(), kFlashSize);
    Check(!std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase),
          "flash not the whole image");
    Record("silence in the middle of the transfer");
}

// The adapter is pulled at data block 10: the simulator closes its side of the
// pseudo-terminal when that block arrives. The run ends at once, without
// retries, says that the port went away and names it, and where the device
// waits; a run on the device once it is back finishes the update.
TEST_F(FaultMatrix, AdapterPulledAtADataBlock) {
    const std::vector<uint8_t> image = WriteImage(16 * 64);
    StartDevice({"--start-in-bios", "--vanish-after-blocks", "10"});
    const std::string device = devsim.DevicePath();
    std::chrono::steady_clock::time_point blockSent;
    std::chrono::steady_clock::time_point done;
    const Outcome outcome = RunCli([&](const std::string& line) {
        const std::string notification = JsonText(line, "notification");
        if (notification == "WM_PROGRESS_STEP" && JsonInt(line, "block") == 11) {
            blockSent = std::chrono::steady_clock::now();
        } else if (notification == "WM_UPDATE_DONE") {
            done = std::chrono::steady_clock::now();
        }
    });
    ExpectEnd(outcome, {.exitStatus = 14, .result = 14, .blockError = 32, .retries = 0,
                        .status = kUpdateFailed,
                        .detail = std::string(kFirmwareFlashFailed) +
                                  "\nThe serial port went away"});
    const auto endedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(done - blockSent).count();
    Check(blockSent.time_since_epoch().count() != 0 && done > blockSent && endedMs < 1000,
          "the run ends within a second of block 10");
    Check(outcome.portLost, "\"portLost\":true");
    // The device is called by the path it was given.
    const std::string said = "The serial port " + device +
                             " went away. Plug it in again, then run the update again.";
    Check(outcome.deviceLeft.rfind(said, 0) == 0, "\"" + said + "\"");
    ExpectLeftPartlyWritten(outcome);
    Check(std::any_of(outcome.log.begin(), outcome.log.end(),
                      [&](const std::string& line) { return line.rfind(said, 0) == 0; }),
          "the log names the port that went away");
    CheckLogged(outcome, "Failed to flash Tarvik firmware!");
    CheckLogged(outcome, "Send 'Finish Flash Programming' command...", 0);

    // Plugged in again: the device waits in its boot loader, and the rerun
    // finishes the update.
    devsim.Stop();
    StartDevice({"--start-in-bios"});
    const Outcome rerun = RunCli();
    ExpectSuccess(rerun, image, 0, "rerun");
    Record("adapter pulled at data block 10, then a rerun");
}

TEST_F(FaultMatrix, NoReturnAfterTheFinishCommand) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--no-return"});
    const Outcome outcome = RunCli();
    ExpectEnd(outcome, {.exitStatus = 18, .result = 18, .blockError = 0, .retries = 0,
                        .status = kUpdateFailed,
                        .detail = "Error while re-establishing the connection to the Tarvik."});
    const auto reboot = std::find(outcome.log.begin(), outcome.log.end(), "Awaiting Reboot...");
    ASSERT_NE(reboot, outcome.log.end());
    Check(std::count(reboot, outcome.log.end(), "Detecting baud rate...") == 2,
          "two whole detections after the reboot wait");
    // Every block went in before the finish command.
    ExpectFlashHolds(image);
    Record("no return after the finish command");
}

// A failed erase stops the run before any block: over flash that may not be
// erased no block can be trusted, and a late acknowledgement would arrive on the
// data connection, whose first block carries the erase's counter 0. The log and
// the detail name the part and the reason.
struct EraseRow {
    const char* id;
    const char* name;
    std::vector<std::string> options;
    int part;
    const char* reason;  // the error text of the erase request
};

void PrintTo(const EraseRow& row, std::ostream* out) {
    *out << row.name;
}

class FailedErase : public FaultMatrix, public testing::WithParamInterface<EraseRow> {};

TEST_P(FailedErase, StopsTheRunBeforeAnyBlock) {
    const EraseRow& row = GetParam();
    WriteImage(kBlocksImageLength);
    std::vector<std::string> options = {"--start-in-bios"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    StartDevice(options);
    const Outcome outcome = RunCli();
    const std::string failure =
        "Erasing flash part " + std::to_string(row.part) + " failed: " + row.reason;
    ExpectEnd(outcome, {.exitStatus = 8, .result = 8, .blockError = 0, .status = kUpdateFailed,
                        .detail = "Error while erasing the flash.\n" + failure});
    CheckLogged(outcome,
                "Failed to erase flash part " + std::to_string(row.part) + ": " + row.reason);
    CheckLogged(outcome, "Start flashing Tarvik firmware...", 0);
    ExpectFlashBlank();
    Check(CountDataBlocks() == 0, "no data block sent");
    Record(row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Erases, FailedErase,
    testing::Values(
        EraseRow{"LateErasePart0",
                 "erase acknowledged after its wait (10 s), block 5 refused once",
                 {"--ack-delay-ms", "erase:0:10000", "--nack", "5:17:1"},
                 0,
                 "IO read timeout"},
        EraseRow{"LateErasePart1",
                 "erase of part 1 past its wait",
                 {"--ack-delay-ms", "erase:1:10000"},
                 1,
                 "IO read timeout"},
        EraseRow{
            "Refused", "refused erase", {"--refuse-erase", "0"}, 0, "ACK - Message not acceptable"},
        EraseRow{"DamagedCrcOnEveryAcknowledgement",
                 "damaged CRC on every acknowledgement",
                 {"--corrupt-crc", "ack"},
                 0,
                 "CRC error"}),
    [](const testing::TestParamInfo<EraseRow>& info) { return std::string(info.param.id); });

// A block acknowledgement that comes after its wait is not taken for the reply
// to the request that waits then. Block 2's first attempt is refused 750 ms
// late, past the 500 ms wait: the block is sent again, and that attempt is
// accepted on its own acknowledgement, not refused on the late one (which would
// show as a second retry line). Block 5 is refused once in time and sent again.
TEST_F(FaultMatrix, LateBlockAcknowledgementAndALaterRefusedBlock) {
    const std::vector<uint8_t> image = WriteImage(kBlocksImageLength);
    StartDevice({"--start-in-bios", "--ack-delay-ms", "block:2:750", "--nack", "2:17:1", "--nack",
                 "5:17:1"});
    const Outcome outcome = RunCli();
    ExpectSuccess(outcome, image, 2);
    CheckLogged(outcome, RetryLine(1, 0x80));
    CheckLogged(outcome, RetryLine(1, 0x140));
    Record("block 2 refused 750 ms late (past its wait), block 5 refused once");
}

// On a line whose bytes are judged as a UART judges them, the settings the
// updater found on the port (38400 baud, as a port last used by another program
// may have) come back only after its last byte has left: the start command,
// sent at the firmware's rate, reaches the device whole.
class UartModel : public FaultMatrix, public testing::WithParamInterface<int> {
protected:
    void SetLineRate(speed_t rate) {
        const int fd = open(devsim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        cfsetispeed(&settings, rate);
        cfsetospeed(&settings, rate);
        EXPECT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
        close(fd);
    }
};

TEST_P(UartModel, FullUpdateFromTheFirmware) {
    const int rate = GetParam();
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--rate", std::to_string(rate)});
    SetLineRate(B38400);
    const Outcome outcome = RunCli();
    ExpectSuccess(outcome, image, 0);
    CheckLogged(outcome, "Detected baud rate: " + std::to_string(rate), 2);
    CheckLogged(outcome, "Sending 'Start Firmware Update' command");
    CheckLogged(outcome, "Tarvik is ready");
    CheckLogged(outcome, "No answer from Bios!", 0);
    Record("UART model, full update from the firmware at " + std::to_string(rate) + " baud");
}

INSTANTIATE_TEST_SUITE_P(Rates, UartModel, testing::Values(9600, 19200),
                         [](const testing::TestParamInfo<int>& info) {
                             return "At" + std::to_string(info.param);
                         });

// A device that puts its own running counter into its replies instead of the
// request's is found and updated as one that echoes.
TEST_F(FaultMatrix, SelfNumberingDeviceIsFound) {
    WriteImage(kImageLength);
    StartDevice({"--self-numbering"});
    CliRunOptions checkOnly;
    checkOnly.check = true;
    const Outcome outcome = RunCli({}, {}, {}, checkOnly);
    ExpectEnd(outcome, {.exitStatus = 0, .connectOutcome = 2});
    CheckLogged(outcome, "Detected baud rate: 9600");
    CheckLogged(outcome, "Current firmware version:  2.14");
    Record("device numbering its own replies: connection check");
}

TEST_F(FaultMatrix, SelfNumberingDeviceIsUpdated) {
    const std::vector<uint8_t> image = WriteImage(kBlocksImageLength);
    StartDevice({"--self-numbering"});
    const Outcome outcome = RunCli();
    ExpectSuccess(outcome, image, 0);
    Record("device numbering its own replies: full update");
}

// The late refusal of block 2 comes while the line is let fall quiet before the
// block is sent again, so it is not taken for that attempt's reply, and block
// 5's refusal is taken for block 5's: success, with the flash holding the image.
TEST_F(FaultMatrix, SelfNumberingDeviceWithALateAndARefusedBlock) {
    const std::vector<uint8_t> image = WriteImage(kBlocksImageLength);
    StartDevice({"--start-in-bios", "--self-numbering", "--ack-delay-ms", "block:2:750", "--nack",
                 "2:17:1", "--nack", "5:17:1"});
    const Outcome outcome = RunCli();
    ExpectSuccess(outcome, image, 2);
    CheckLogged(outcome, RetryLine(1, 0x80));
    CheckLogged(outcome, RetryLine(1, 0x140));
    Record("device numbering its own replies: block 2 refused 750 ms late, block 5 refused once");
}

// A block whose acknowledgement never comes in time fails the part after the
// erase: the run says where the device waits and how to finish.
TEST_F(FaultMatrix, LateAcknowledgementDuringTheTransferSaysWhereTheDeviceIs) {
    WriteImage(kBlocksImageLength);
    StartDevice({"--start-in-bios", "--ack-delay-ms", "block:2:5000"});
    const Outcome outcome = RunCli();
    ExpectBlockFailure(outcome, 6, "IO read timeout", 0x80);
    Record("block 2 acknowledged 5 s late: where the device waits");
}

// What becomes of the image on disk after the check has read it.
enum class FileChange { kTruncated, kChangedInPlace, kReplaced, kAppended, kCutWhileFlashed };

struct FileChangeRow {
    const char* id;
    const char* name;
    FileChange change;
};

void PrintTo(const FileChangeRow& row, std::ostream* out) {
    *out << row.name;
}

void ChangeFile(FileChange change, const std::string& path) {
    switch (change) {
        case FileChange::kTruncated:
        case FileChange::kCutWhileFlashed:
            std::filesystem::resize_file(path, 100);
            break;
        case FileChange::kChangedInPlace: {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(64);
            file << std::string(128, '\0');
            break;
        }
        case FileChange::kReplaced: {
            const std::vector<uint8_t> other = ImageBytes(kBlocksImageLength, 7);
            std::ofstream(path + ".new", std::ios::binary)
                .write(reinterpret_cast<const char*>(other.data()),
                       static_cast<std::streamsize>(other.size()));
            std::filesystem::rename(path + ".new", path);
            break;
        }
        case FileChange::kAppended:
            std::ofstream(path, std::ios::binary | std::ios::app) << std::string(300 * 1024, 'Z');
            break;
    }
}

class ChangedFile : public FaultMatrix, public testing::WithParamInterface<FileChangeRow> {};

// The image changes on disk while the device is erased (the last row: while
// it is flashed). The check read it whole and the transfer sends those bytes:
// the flash holds exactly what was checked, nothing past it, the run succeeds
// only so, and the log names the size and SHA-256 of what was flashed.
TEST_P(ChangedFile, TheFlashHoldsTheBytesThatWereChecked) {
    const FileChangeRow& row = GetParam();
    const std::vector<uint8_t> image = WriteImage(kBlocksImageLength);
    const std::string path = folder + "AB_V02_15.img";
    StartDevice({"--start-in-bios"});
    bool changed = false;
    const Outcome outcome = RunCli([&](const std::string& line) {
        const std::string notification = JsonText(line, "notification");
        const bool due = row.change == FileChange::kCutWhileFlashed
                             ? notification == "WM_PROGRESS_STEP" && JsonInt(line, "block") == 2
                             : notification == "WM_PART_STEP" && JsonInt(line, "step") == 1;
        if (!changed && due) {
            ChangeFile(row.change, path);
            changed = true;
        }
    });
    ASSERT_TRUE(changed) << "the run ended before the image could be changed: exit status "
                         << outcome.exitStatus << ", " << outcome.status << ": " << outcome.detail
                         << "\n"
                         << outcome.err << ReadText(LogPath());
    ExpectSuccess(outcome, image);
    CheckLogged(outcome, "Firmware image: " + std::to_string(image.size()) + " bytes, SHA-256 " +
                             Sha256Hex(image) + " (" + path + ")");
    Record(row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFile,
    testing::Values(
        FileChangeRow{"Truncated", "image cut to 100 bytes during the erase", FileChange::kTruncated},
        FileChangeRow{"ChangedInPlace", "image bytes 64-191 zeroed in place during the erase",
                      FileChange::kChangedInPlace},
        FileChangeRow{"Replaced", "another image moved over the name during the erase",
                      FileChange::kReplaced},
        FileChangeRow{"Appended", "300 KiB appended to the image during the erase",
                      FileChange::kAppended},
        FileChangeRow{"CutWhileFlashed", "image cut to 100 bytes while it is flashed",
                      FileChange::kCutWhileFlashed}),
    [](const testing::TestParamInfo<FileChangeRow>& info) { return std::string(info.param.id); });

// The log's name is a link to another file (as a careless or hostile user can
// make it in the folder of an unpacked program that is run with sudo): that
// file is left as it was, the run says once that its log is not written, and
// the update goes on.
TEST_F(FaultMatrix, ALogThatIsALinkToAnotherFile) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios"});
    const std::string other = folder + "precious.txt";
    std::ofstream(other) << "precious\n";
    const std::string link = folder + "linked-log.txt";
    std::filesystem::create_symlink(other, link);
    CliRunOptions options;
    options.log = link;
    const Outcome outcome = RunCli({}, {}, {}, options);
    ExpectEnd(outcome, {.exitStatus = 0, .result = 0, .status = kUpdateOk});
    Check(ReadText(other) == "precious\n", "the linked file untouched");
    Check(std::filesystem::is_symlink(link) &&
              !std::filesystem::exists(folder + "linked-log.prev.txt"),
          "the link neither written nor moved");
    const std::string said = "tarvik-cli: The log file " + link +
                             " is not written: it is a link, a folder, a device or a second name "
                             "of another file, not a plain file of its own.\n";
    Check(outcome.err == said, "stderr once: " + said);
    ExpectFlashHolds(image);
    Record("the log is a link to another file");
}

// Whatever is found under the device lock's name that is no plain file (here
// a folder) stops the run before anything is sent, naming the lock file.
TEST_F(FaultMatrix, ALockFileThatIsAFolder) {
    WriteImage(kImageLength);
    StartDevice({"--start-in-bios"});
    char real[PATH_MAX];
    ASSERT_NE(realpath(devsim.SlavePath().c_str(), real), nullptr);
    const std::string lockFile = DeviceLockFolder() + "/" + DeviceLockFileName(real);
    std::error_code ignored;
    std::filesystem::remove(lockFile, ignored);
    ASSERT_TRUE(std::filesystem::create_directory(lockFile));
    const Outcome outcome = RunCli();
    std::filesystem::remove(lockFile, ignored);
    ExpectEnd(outcome, kPortNotOpened);
    ExpectPortError(outcome, "lock-failed", devsim.DevicePath(),
                    "the updater's lock file " + lockFile +
                        " cannot be used (it is a link, a folder or a device, not a plain "
                        "file); nothing was sent");
    ExpectFlashBlank();
    Check(devsim.BytesReceived() == 0 && devsim.ReceivedMessages().empty(),
          "the simulator received 0 bytes");
    Record("the device lock file is a folder");
}

// Mistakes that cost no log: a folder where the previous log is kept, and a
// --device that is no serial port (a file, /dev/null, a folder, a typo). The
// log of the failed run before stays readable.
TEST_F(FaultMatrix, APreviousLogThatIsAFolderLosesNoLog) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios"});
    std::ofstream(LogPath()) << "the failed run\n";
    const std::string previous = folder + "log.prev.txt";
    std::filesystem::create_directory(previous);
    const Outcome outcome = RunCli();
    ExpectEnd(outcome, {.exitStatus = 0, .result = 0, .status = kUpdateOk});
    Check(outcome.log == std::vector<std::string>{"the failed run"},
          "log.txt still holds the failed run");
    Check(std::filesystem::is_directory(previous), "log.prev.txt still a folder");
    const std::string said = "tarvik-cli: The log file " + previous +
                             " cannot be written: " + std::strerror(EISDIR) + "\n";
    Check(outcome.err == said, "stderr once: " + said);
    ExpectFlashHolds(image);
    Record("log.prev.txt is a folder");
}

TEST_F(FaultMatrix, AMistypedDeviceLeavesBothLogsAlone) {
    WriteImage(kImageLength);
    std::ofstream(LogPath()) << "the failed run\n";
    std::ofstream(folder + "log.prev.txt") << "the run before it\n";
    std::ofstream(folder + "notes.txt") << "not a port\n";
    std::filesystem::create_directory(folder + "sub");
    for (const std::string& device :
         {folder + "notes.txt", std::string("/dev/null"), folder + "sub", folder + "typo"}) {
        const Outcome outcome = RunCli({}, {}, device);
        ExpectEnd(outcome, {.exitStatus = 1}, "--device " + device);
    }
    Check(ReadLines(LogPath()) == std::vector<std::string>{"the failed run"},
          "log.txt still holds the failed run");
    Check(ReadLines(folder + "log.prev.txt") == std::vector<std::string>{"the run before it"},
          "log.prev.txt still holds the run before it");
    Record("a mistyped --device, four times");
}

enum class BadFile { kUnreadable, kFifo, kLinkToDevZero, kEmpty, kOverlapping };

struct BadFileRow {
    const char* id;
    const char* name;
    BadFile file;
    const char* reason;   // the detail's second line; {img} and {dsp} stand for the paths
    const char* logLine;  // the same for the log
};

void PrintTo(const BadFileRow& row, std::ostream* out) {
    *out << row.name;
}

class RefusedFile : public FaultMatrix, public testing::WithParamInterface<BadFileRow> {
protected:
    std::string WithPaths(std::string text) const {
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{img}", ImagePath()},
                                         {"{dsp}", folder + "AB.dsp"}}) {
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
                text.replace(at, mark.size(), path);
            }
        }
        return text;
    }
    std::string ImagePath() const { return folder + "AB_V02_15.img"; }
};

// Refused before anything is sent to the device: not even the connection check
// runs, and the simulator ends without having received a single byte.
TEST_P(RefusedFile, NothingReachesTheDevice) {
    const BadFileRow& row = GetParam();
    std::vector<std::string> prefix;
    std::string device;
    switch (row.file) {
        case BadFile::kUnreadable:
            WriteImage(kImageLength);
            ASSERT_EQ(chmod(ImagePath().c_str(), 0), 0);
            if (geteuid() == 0) {
                // Root reads any file: the program runs as the user nobody.
                if (access("/usr/bin/setpriv", X_OK) != 0) {
                    GTEST_SKIP() << "running as root without setpriv";
                }
                prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          "--"};
            }
            break;
        case BadFile::kFifo:
            ASSERT_EQ(mkfifo(ImagePath().c_str(), 0644), 0);
            break;
        case BadFile::kLinkToDevZero:
            std::filesystem::create_symlink("/dev/zero", ImagePath());
            break;
        case BadFile::kEmpty:
            WriteImage(0);
            break;
        case BadFile::kOverlapping:
            WriteImage(300 * 1024);
            std::ofstream(folder + "AB.dsp", std::ios::binary) << std::string(1024, '\x5A');
            chmod((folder + "AB.dsp").c_str(), 0644);
            break;
    }
    StartDevice({"--start-in-bios"});
    if (!prefix.empty()) {
        device = devsim.SlavePath();
    }
    const Outcome outcome = RunCli({}, prefix, device);
    ExpectEnd(outcome, {.exitStatus = 10, .result = 10, .status = kUpdateFailed,
                        .detail = std::string(kFirmwareOpenFailed) + "\n" + WithPaths(row.reason)});
    Check(outcome.log == std::vector<std::string>{WithPaths(row.logLine),
                                                  "Failed to open Tarvik firmware file!"},
          "the log holds only \"" + WithPaths(row.logLine) +
              "\" and \"Failed to open Tarvik firmware file!\"");
    ExpectFlashBlank();
    Check(devsim.BytesReceived() == 0 && devsim.ReceivedMessages().empty(),
          "the simulator received 0 bytes");
    Record(row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    testing::Values(
        BadFileRow{"Unreadable", "unreadable image", BadFile::kUnreadable,
                   "The file {img} cannot be read.", "Tarvik firmware file {img} cannot be read!"},
        BadFileRow{"Fifo", "image is a FIFO", BadFile::kFifo,
                   "{img} is not a regular file (but a FIFO, a device or a folder).",
                   "Tarvik firmware file {img} is not a regular file but a FIFO!"},
        BadFileRow{"LinkToDevZero", "image is a link to /dev/zero", BadFile::kLinkToDevZero,
                   "{img} is not a regular file (but a FIFO, a device or a folder).",
                   "Tarvik firmware file {img} is not a regular file but a character device!"},
        BadFileRow{"Empty", "empty image", BadFile::kEmpty, "The file {img} is empty.",
                   "Tarvik firmware file {img} is empty!"},
        BadFileRow{"Overlapping", "300 KiB image and a DSP file overlap", BadFile::kOverlapping,
                   "The file {img} is too large: it runs into the part of the flash where the DSP "
                   "firmware {dsp} goes.",
                   "Tarvik firmware file {img} runs into the DSP firmware: its 307200 bytes from "
                   "8000:0000 reach past C000:0000, where the DSP firmware file {dsp} begins!"}),
    [](const testing::TestParamInfo<BadFileRow>& info) { return std::string(info.param.id); });

// After the finish command the boot loader answers: the new firmware is not
// running, so the run fails with a result of its own and says what to do.
TEST_F(FaultMatrix, BackInTheBootLoader) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--return-in-bios"});
    const Outcome outcome = RunCli();
    ExpectEnd(outcome,
              {.exitStatus = 20, .result = 20, .blockError = 0, .status = kUpdateFailed,
               .detail = "The Tarvik came back in its Bios after the flash programming.\n"
                         "The new firmware is not running. Switch the Tarvik off and on again, "
                         "then run the update again."});
    Check(outcome.backInBios, "\"backInBios\":true");
    CheckLogged(outcome, "Update finished successfully.", 0);
    CheckLogged(outcome,
                "The Tarvik came back in its boot loader (Bios version B1.3): the new firmware is "
                "not running. Power-cycle the Tarvik, then run the update again.");
    ExpectFlashHolds(image);
    Record("back in the boot loader after the finish command");
}

// Nothing may reach a port that another program holds, and the run ends as
// "no device found".
TEST_F(FaultMatrix, PortHeldByAnotherProgram) {
    WriteImage(kImageLength);
    StartDevice({"--start-in-bios"});
    PortHolder held(devsim.SlavePath());
    ASSERT_TRUE(held.Holds()) << held.Error();
    const Outcome outcome = RunCli();
    ExpectEnd(outcome, kPortNotOpened);
    ExpectPortError(outcome, "in-use", devsim.DevicePath(), "in use by another program");
    Check(devsim.ReceivedMessages().empty(), "nothing sent");
    const std::string listed = ListedPort({}, devsim.DevicePath());
    Check(listed.find("(in use by another program)") != std::string::npos,
          "--list-ports: \"(in use by another program)\"");
    held.Release();
    Record("port held by another program");
}

// Root opens any device, so the program runs as the unprivileged user nobody,
// for whom the pseudo-terminal (owner root, group tty, mode 620) is closed.
TEST_F(FaultMatrix, PortWithoutPermission) {
    std::vector<std::string> prefix;
    std::string why;
    if (!NotRoot(prefix, why)) {
        GTEST_SKIP() << why;
    }
    WriteImage(kImageLength);
    StartDevice({"--start-in-bios"});
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(devsim.SlavePath().c_str(), 0), 0);
    }
    const Outcome outcome = RunCli({}, prefix, devsim.SlavePath());
    ExpectEnd(outcome, kPortNotOpened);
    ExpectPortError(outcome, "no-permission", devsim.SlavePath(),
                    "no permission; join the group dialout and log in again");
    Check(devsim.ReceivedMessages().empty(), "nothing sent");
    const std::string listed = ListedPort(prefix, devsim.SlavePath());
    Check(listed.find("(no permission: join the dialout group, then log in again)") !=
              std::string::npos,
          "--list-ports: \"(no permission: join the dialout group, then log in again)\"");
    Record("port without permission (run as nobody)");
}

// ---- one run owns the device; an interrupted run ends in order ------------

// Where in an update a second program or a signal comes.
enum class Phase { kDetection, kStartRebootWait, kErase, kTransfer, kFinishRebootWait };

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::kDetection:
            return "detection";
        case Phase::kStartRebootWait:
            return "the start reboot wait";
        case Phase::kErase:
            return "erase";
        case Phase::kTransfer:
            return "transfer";
        case Phase::kFinishRebootWait:
            return "the finish reboot wait";
    }
    return "";
}

void PrintTo(Phase phase, std::ostream* out) {
    *out << PhaseName(phase);
}

// "the start reboot wait" -> "StartRebootWait"
std::string PhaseTestName(Phase phase) {
    std::string name;
    bool wordStart = true;
    for (const char c : std::string(PhaseName(phase))) {
        if (c == ' ') {
            wordStart = true;
        } else {
            name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            wordStart = false;
        }
    }
    return name.rfind("The", 0) == 0 ? name.substr(3) : name;
}

// The rows below update a device that runs its firmware, so that every phase
// happens, with an image of 256 blocks, so that the transfer lasts.
constexpr int kPhaseImageLength = 256 * 64;
constexpr int kTransferMarkBlock = 10;

// A row that acts during the transfer has the device take its bytes at the
// line's real speed: the transfer then lasts about two seconds however fast
// the simulator is, and however busy the machine that runs the test.
std::vector<std::string> PhaseDeviceOptions(Phase phase) {
    if (phase == Phase::kTransfer) {
        return {"--pace"};
    }
    return {};
}

class RunOwnership : public FaultMatrix {
protected:
    // Whether a run of tarvik-cli whose stdout so far is `out` and whose log is
    // at `log` has got to `phase`.
    static bool Reached(Phase phase, const std::vector<std::string>& out, const std::string& log) {
        const auto shown = [&out](const std::function<bool(const std::string&)>& match) {
            return std::any_of(out.begin(), out.end(), match);
        };
        const auto logged = [&log](const std::string& line) {
            const std::vector<std::string> lines = ReadLines(log);
            return static_cast<int>(std::count(lines.begin(), lines.end(), line));
        };
        switch (phase) {
            case Phase::kDetection:
                return shown([](const std::string& line) {
                    return JsonText(line, "notification") == "CONNECT_STARTED";
                });
            case Phase::kStartRebootWait:
                return logged("Awaiting Reboot...") >= 1;
            case Phase::kErase:
                return logged("Erase Flash...") >= 1;
            case Phase::kTransfer:
                return shown([](const std::string& line) {
                    return JsonText(line, "notification") == "WM_PROGRESS_STEP" &&
                           JsonInt(line, "block") >= kTransferMarkBlock;
                });
            case Phase::kFinishRebootWait:
                return logged("Awaiting Reboot...") >= 2;
        }
        return false;
    }

    // Runs tarvik-cli and calls `act` once with its process id as soon as it
    // has got to `phase`.
    Outcome RunUntilPhase(Phase phase, const std::function<void(pid_t)>& act,
                          const std::vector<std::string>& prefix = {},
                          const std::string& device = {}) {
        std::vector<std::string> out;
        bool acted = false;
        CliRunOptions options;
        options.tick = [&](pid_t pid) {
            if (!acted && Reached(phase, out, LogPath())) {
                acted = true;
                act(pid);
            }
        };
        Outcome outcome = RunCli([&out](const std::string& line) { out.push_back(line); }, prefix,
                                 device, options);
        EXPECT_TRUE(acted) << "the run never got to " << PhaseName(phase);
        return outcome;
    }

    // How many times bytes have reached the simulated device so far.
    int Heard() const {
        int count = 0;
        for (const std::string& line : devsim.ReadMessageLog()) {
            count += line.rfind("RX ", 0) == 0 || line.rfind("IGNORED ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // Waits until no more bytes have reached the device for a while (those sent
    // just before a process was stopped may still be on their way).
    int HeardOnceQuiet() const {
        constexpr auto kQuiet = std::chrono::milliseconds(300);
        int last = Heard();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < kQuiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int now = Heard();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
        }
        return last;
    }

    // Waits until the device is not in the middle of a restart: a user who
    // runs the update again does so when it has come up.
    bool DeviceSettled() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string mode;
            for (const std::string& line : devsim.ReadMessageLog()) {
                if (line.rfind("MODE ", 0) == 0) {
                    mode = line;
                }
            }
            if (mode.rfind("MODE rebooting", 0) != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Rows that run tarvik-cli as a user who is not root, on the simulated device
// started in its boot loader.
class AsUserNotRoot : public RunOwnership {
protected:
    void SetUp() override {
        RunOwnership::SetUp();
        std::string why;
        if (!NotRoot(prefix, why)) {
            GTEST_SKIP() << why;
        }
    }

    std::vector<uint8_t> Start(int imageLength) {
        const std::vector<uint8_t> image = WriteImage(imageLength);
        StartDevice({"--start-in-bios", "--pace"});
        return image;
    }

    // Root's pseudo-terminal (mode 620, group tty) opened to that user, as a
    // serial port is to the members of dialout.
    void OpenDeviceToThatUser() {
        if (geteuid() == 0) {
            ASSERT_EQ(chmod(devsim.SlavePath().c_str(), 0666), 0);
        }
    }

    std::vector<std::string> prefix;
};

class SecondCli : public RunOwnership, public testing::WithParamInterface<Phase> {};

// While one tarvik-cli updates the device, a second one on the same device
// (and the same log file) is told that the port is in use and sends nothing;
// the first run is unharmed. The first is held still while the second runs,
// so that the second comes exactly in the phase named.
TEST_P(SecondCli, IsToldInUseAndTheFirstRunEndsWell) {
    const Phase phase = GetParam();
    const std::vector<uint8_t> image = WriteImage(kPhaseImageLength);
    StartDevice(PhaseDeviceOptions(phase));
    Outcome second;
    int heardBefore = -1;
    int heardAfter = -1;
    bool logKept = false;
    const Outcome first = RunUntilPhase(phase, [&](pid_t pid) {
        kill(pid, SIGSTOP);
        heardBefore = HeardOnceQuiet();
        const std::vector<std::string> firstLog = ReadLines(LogPath());
        CliRunOptions options;
        options.errName = "second.err";
        second = RunCli({}, {}, {}, options);
        heardAfter = Heard();
        logKept =
            ReadLines(LogPath()) == firstLog && !std::filesystem::exists(folder + "log.prev.txt");
        kill(pid, SIGCONT);
    });
    ExpectEnd(second, {.exitStatus = 1, .connectOutcome = 1}, "second");
    ExpectPortError(second, "in-use", devsim.DevicePath(), "in use by another program");
    Check(heardAfter == heardBefore, "second: nothing sent");
    Check(logKept, "second: the first run's log untouched");
    ExpectSuccess(first, image, -1, "first");
    Record(std::string("second tarvik-cli during ") + PhaseName(phase));
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, SecondCli,
                         testing::Values(Phase::kDetection, Phase::kStartRebootWait, Phase::kErase,
                                         Phase::kTransfer, Phase::kFinishRebootWait),
                         [](const testing::TestParamInfo<Phase>& info) {
                             return PhaseTestName(info.param);
                         });

struct InterruptionRow {
    int signal;
    Phase phase;
    const char* detail;       // the device's state and what to do, as shown
    const char* lastLogLine;  // the log's final line
};

void PrintTo(const InterruptionRow& row, std::ostream* out) {
    *out << strsignal(row.signal) << " at " << PhaseName(row.phase);
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SigInt";
        case SIGTERM:
            return "SigTerm";
        case SIGHUP:
            return "SigHup";
        case SIGQUIT:
            return "SigQuit";
    }
    return "Signal";
}

// Whether the port at `path` carries no exclusive mark, which would keep
// every user but root out of it.
bool NotExclusive(const std::string& path) {
    const int port = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = -1;
    const bool asked = port >= 0 && ioctl(port, TIOCGEXCL, &exclusive) == 0;
    if (port >= 0) {
        close(port);
    }
    return asked && exclusive == 0;
}

const char* const kLoggedPartlyWritten =
    "Update interrupted: the Tarvik waits in its Bios, its flash erased or partly written. "
    "Running the update again finishes it.";

class Interrupted : public RunOwnership, public testing::WithParamInterface<InterruptionRow> {};

// SIGINT, SIGTERM, SIGHUP (the terminal went away) or SIGQUIT in the middle of
// an update: the run stops at the next point between two requests, says where
// it left the device, gives the port back without its exclusive mark, exits
// with the shell's status for the signal, and a rerun finishes the update.
TEST_P(Interrupted, StopsInOrderAndARerunFinishes) {
    const InterruptionRow row = GetParam();
    const std::vector<uint8_t> image = WriteImage(kPhaseImageLength);
    std::vector<std::string> deviceOptions = PhaseDeviceOptions(row.phase);
    if (row.phase == Phase::kStartRebootWait) {
        // A restart that takes most of the wait: the rerun comes at once.
        deviceOptions.insert(deviceOptions.end(), {"--reboot-delay-ms", "1500"});
    }
    StartDevice(deviceOptions);
    const Outcome stopped = RunUntilPhase(row.phase, [&](pid_t pid) { kill(pid, row.signal); });
    ExpectEnd(stopped, {.exitStatus = 128 + row.signal, .result = 19,
                        .status = "Update operation interrupted.", .detail = row.detail});
    ASSERT_FALSE(stopped.log.empty());
    Check(stopped.log.back() == row.lastLogLine,
          "last log line \"" + std::string(row.lastLogLine) + "\"");
    CheckLogged(stopped, "Update finished successfully.", 0);
    Check(NotExclusive(devsim.SlavePath()), "the port's exclusive mark cleared");

    // A run stopped while the device restarts into its boot loader ends when
    // the boot loader is up; one stopped after the finish command says that the
    // device is restarting, and the user waits for it.
    if (row.phase == Phase::kFinishRebootWait) {
        ASSERT_TRUE(DeviceSettled());
    }
    const Outcome rerun = RunCli();
    ExpectSuccess(rerun, image, -1, "rerun");
    Record("SIG" + std::string(sigabbrev_np(row.signal)) + " at " + PhaseName(row.phase) +
           ", then a rerun");
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndPhases, Interrupted,
    testing::Values(
        InterruptionRow{SIGINT, Phase::kErase, kLeftPartlyWritten, kLoggedPartlyWritten},
        InterruptionRow{SIGTERM, Phase::kErase, kLeftPartlyWritten, kLoggedPartlyWritten},
        InterruptionRow{SIGINT, Phase::kTransfer, kLeftPartlyWritten, kLoggedPartlyWritten},
        InterruptionRow{SIGTERM, Phase::kTransfer, kLeftPartlyWritten, kLoggedPartlyWritten},
        InterruptionRow{SIGINT, Phase::kStartRebootWait,
                        "The Tarvik waits in its Bios; its firmware is not changed yet.\n"
                        "Run tarvik-cli again to finish the update.",
                        "Update interrupted: the Tarvik waits in its Bios, its flash unchanged. "
                        "Running the update again finishes it."},
        InterruptionRow{SIGTERM, Phase::kStartRebootWait,
                        "The Tarvik waits in its Bios; its firmware is not changed yet.\n"
                        "Run tarvik-cli again to finish the update.",
                        "Update interrupted: the Tarvik waits in its Bios, its flash unchanged. "
                        "Running the update again finishes it."},
        InterruptionRow{SIGHUP, Phase::kTransfer, kLeftPartlyWritten, kLoggedPartlyWritten},
        InterruptionRow{SIGQUIT, Phase::kTransfer, kLeftPartlyWritten, kLoggedPartlyWritten},
        InterruptionRow{SIGINT, Phase::kFinishRebootWait,
                        "The new firmware is written completely; the Tarvik is restarting.\n"
                        "Run tarvik-cli --check to see its new version.",
                        "Update interrupted: the flash is written completely and the Tarvik "
                        "restarts with it."}),
    [](const testing::TestParamInfo<InterruptionRow>& info) {
        return std::string(SignalName(info.param.signal)) + "At" + PhaseTestName(info.param.phase);
    });

struct ClosedOutputRow {
    const char* id;
    const char* reader;  // the program that reads tarvik-cli's output and goes away
    bool json;
};

void PrintTo(const ClosedOutputRow& row, std::ostream* out) {
    *out << row.reader;
}

class ClosedOutput : public FaultMatrix, public testing::WithParamInterface<ClosedOutputRow> {};

// tarvik-cli's output goes to a program that ends early: at once (| head -1),
// or in the middle of the transfer. Writing to the closed pipe fails, the
// update goes on to its end, and its exit status (the pipeline's, with
// pipefail) and the log tell the outcome.
TEST_P(ClosedOutput, NeverStopsTheUpdate) {
    const ClosedOutputRow& row = GetParam();
    const std::vector<uint8_t> image = WriteImage(kBlocksImageLength);
    StartDevice({"--start-in-bios"});
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    const std::string command = "set -o pipefail; " + quoted(TARVIK_CLI_PATH) + " --device " +
                                quoted(devsim.DevicePath()) + " --program-dir " +
                                quoted(folder) + " --log " + quoted(LogPath()) + " --yes" +
                                (row.json ? " --json" : "") + " | " + row.reader;
    CliProcess cli;
    ASSERT_TRUE(cli.Start({"/bin/bash", "-c", command}, folder + "cli.err"));
    const int status = cli.Finish(kCliTimeoutMs);
    Check(status == 0, "pipeline exit 0");
    Check(ReadText(folder + "cli.err").empty(), "nothing on stderr");
    const std::vector<std::string> log = ReadLines(LogPath());
    Check(std::count(log.begin(), log.end(), "Update finished successfully.") == 1,
          "log: \"Update finished successfully.\"");
    Check(NotExclusive(devsim.SlavePath()), "the port's exclusive mark cleared");
    ExpectFlashHolds(image);
    Record(std::string("output read by ") + row.reader);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ClosedOutput,
    testing::Values(ClosedOutputRow{"HeadOne", "head -1", false},
                    ClosedOutputRow{"GoneMidTransfer", "grep -q -m1 '\"block\":2,'", true}),
    [](const testing::TestParamInfo<ClosedOutputRow>& info) {
        return std::string(info.param.id);
    });

// After Ctrl-C the port is left as it was found: a user who is not root (for
// whom an exclusive mark left behind would make it "busy") opens it and
// finishes the update.
TEST_F(AsUserNotRoot, AfterSigIntTheUserCanOpenThePort) {
    const std::vector<uint8_t> image = Start(kPhaseImageLength);
    const Outcome stopped = RunUntilPhase(Phase::kTransfer, [](pid_t pid) { kill(pid, SIGINT); });
    ExpectEnd(stopped, {.exitStatus = 130}, "first");
    OpenDeviceToThatUser();
    const Outcome rerun = RunCli({}, prefix, devsim.SlavePath());
    ExpectSuccess(rerun, image, -1, "rerun");
    Record("rerun as a user who is not root after SIGINT");
}

class RunsOfTwoUsers : public AsUserNotRoot, public testing::WithParamInterface<bool> {};

// Two users run the updater on one device: the lock files lie in one folder
// for every user, so the second run is told that the port is in use and sends
// nothing, whoever comes first. The first run is held still between two steps
// (the port closed while the device restarts), where only the lock keeps the
// second out: root ignores a port's exclusive mark.
TEST_P(RunsOfTwoUsers, NeverBothRun) {
    const bool rootFirst = GetParam();
    const std::vector<uint8_t> image = WriteImage(kPhaseImageLength);
    StartDevice({});
    OpenDeviceToThatUser();
    const std::vector<std::string> none;
    const std::vector<std::string>& firstPrefix = rootFirst ? none : prefix;
    const std::vector<std::string>& secondPrefix = rootFirst ? prefix : none;
    Outcome second;
    int heardBefore = -1;
    int heardAfter = -1;
    const Outcome first = RunUntilPhase(
        Phase::kStartRebootWait,
        [&](pid_t pid) {
            kill(pid, SIGSTOP);
            heardBefore = HeardOnceQuiet();
            CliRunOptions options;
            options.errName = "second.err";
            second = RunCli({}, secondPrefix, devsim.SlavePath(), options);
            heardAfter = Heard();
            kill(pid, SIGCONT);
        },
        firstPrefix, devsim.SlavePath());
    const std::string who = rootFirst ? "another user after root" : "root after another user";
    ExpectEnd(second, {.exitStatus = 1, .connectOutcome = 1}, who);
    ExpectPortError(second, "in-use", devsim.SlavePath(), "in use by another program");
    Check(heardAfter == heardBefore, who + ": nothing sent");
    ExpectSuccess(first, image, -1, "first");
    Record("a run of " + who + ", during the first's reboot wait");
}

INSTANTIATE_TEST_SUITE_P(Order, RunsOfTwoUsers, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RootFirst" : "RootSecond");
                         });

// True once `signal` sent to `pid` is no longer pending: the process has taken it.
bool SignalTaken(pid_t pid, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        bool pending = false;
        for (const std::string& line : ReadLines("/proc/" + std::to_string(pid) + "/status")) {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                pending = pending || (mask >> (signal - 1) & 1) != 0;
            }
        }
        if (!pending) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A second Ctrl-C does not wait for the next safe point. The device takes
// requests without acknowledging them, so the erase request waits its whole
// 9 s for an answer: the first Ctrl-C is only noted meanwhile, the second ends
// the program at once, once it has said where it left the device. The port
// still gets its settings back and loses its exclusive mark, which would
// otherwise keep every user but root out of it.
TEST_F(RunOwnership, ASecondSigIntEndsAtOnceAndLeavesThePortUsable) {
    WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--no-ack"});
    termios resting{};
    const int before = open(devsim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(before, 0);
    ASSERT_EQ(tcgetattr(before, &resting), 0);
    close(before);

    bool firstTaken = false;
    const Outcome stopped = RunUntilPhase(Phase::kErase, [&](pid_t pid) {
        kill(pid, SIGINT);
        firstTaken = SignalTaken(pid, SIGINT);
        kill(pid, SIGINT);
    });
    EXPECT_TRUE(firstTaken);
    ExpectEnd(stopped, {.exitStatus = 130});
    Check(stopped.result == 19 && stopped.deviceStage == "bios-partly-written",
          "the final notification says where the device was left");
    Check(std::any_of(stopped.log.begin(), stopped.log.end(),
                      [](const std::string& line) {
                          return line.rfind("Update interrupted: the Tarvik waits in its Bios, its "
                                            "flash erased or partly written.",
                                            0) == 0;
                      }),
          "the log's \"Update interrupted\" line");

    const int port = open(devsim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0);
    int exclusive = -1;
    termios left{};
    ASSERT_EQ(ioctl(port, TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(tcgetattr(port, &left), 0);
    close(port);
    Check(exclusive == 0, "the port's exclusive mark cleared");
    Check(cfgetospeed(&left) == cfgetospeed(&resting), "the port's rate back");
    Record("a second SIGINT while an erase request waits for its answer");
}

// The log of a failed run stays beside the log of the next run.
TEST_F(RunOwnership, ThePreviousLogIsKeptAfterARerun) {
    const std::vector<uint8_t> image = WriteImage(kImageLength);
    StartDevice({"--start-in-bios", "--nack", "1:16:3"});
    const Outcome failed = RunCli();
    ASSERT_EQ(failed.result, 14);
    const Outcome rerun = RunCli();
    ExpectSuccess(rerun, image, -1, "rerun");
    const std::vector<std::string> previous = ReadLines(folder + "log.prev.txt");
    Check(previous == failed.log &&
              std::count(previous.begin(), previous.end(), "Failed to flash Tarvik firmware!") == 1,
          "log.prev.txt = the failed run's log");
    ASSERT_FALSE(rerun.log.empty());
    Check(rerun.log.front() == "Detecting baud rate..." &&
              rerun.CountLog("Failed to flash Tarvik firmware!") == 0,
          "log.txt = the rerun's log");
    Record("the previous log after a rerun");
}

// A log folder that cannot be written: said once, on stderr, with the reason;
// no "Log:" line; the update itself goes on.
TEST_F(AsUserNotRoot, AnUnwritableLogFolder) {
    const std::vector<uint8_t> image = Start(kImageLength);
    const std::string readOnly = folder + "read-only";
    std::filesystem::create_directory(readOnly);
    chmod(readOnly.c_str(), 0555);
    OpenDeviceToThatUser();
    CliRunOptions options;
    options.log = readOnly + "/log.txt";
    options.json = false;
    const Outcome outcome = RunCli({}, prefix, devsim.SlavePath(), options);
    ExpectEnd(outcome, {.exitStatus = 0});
    Check(std::find(outcome.out.begin(), outcome.out.end(), kUpdateOk) != outcome.out.end(),
          std::string("\"") + kUpdateOk + "\" shown");
    Check(std::none_of(outcome.out.begin(), outcome.out.end(),
                       [](const std::string& line) { return line.rfind("Log:", 0) == 0; }),
          "no \"Log:\" line");
    const std::string said = "tarvik-cli: The log file " + options.log +
                             " cannot be written: " + std::strerror(EACCES);
    // The record beside the log is lost with it, and said once in its own words.
    const std::string history = "tarvik-cli: The update history " + readOnly +
                                "/TarvikUpdaterHistory.jsonl could not take this run's record: " +
                                std::strerror(EACCES);
    Check(outcome.err == said + "\n" + history + "\n",
          "stderr once each: \"" + said + "\", \"" + history + "\"");
    ExpectFlashHolds(image);
    Record("an unwritable log folder");
}

}  // namespace
