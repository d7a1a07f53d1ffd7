// Fault rows of remote serial lines (RFC 2217): one line under another spelling
// of its address while a run holds it, and twice in one run; a line given for
// the run that is lost; a device server stopped in the middle of the transfer.
// Each row runs the real tarvik-cli against tarvik-devsim behind a ser2net of
// its own, with a port map and folders of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/devsim_process.h"
#include "tests/support/file_text.h"
#include "tests/support/history_attempts.h"
#include "tests/support/json_line.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/port_map.h"
#include "tests/support/ser2net_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tests/update/controller_test_support.h"
#include "update/update_history.h"

namespace {

constexpr int kCliTimeoutMs = 120000;
constexpr uint32_t kFirmwareBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;
constexpr uint8_t kEraseCommand = 0x51;
constexpr uint8_t kDataBlockCommand = 0x50;
const char* const kLog = "TarvikUpdaterLog.txt";
const char* const kHistory = "TarvikUpdaterHistory.jsonl";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A COM number in a text: the line was called by a number the user never gave.
bool NamesAComNumber(const std::string& text) {
    static const std::regex comNumber("COM[0-9]");
    return std::regex_search(text, comNumber);
}

// The simulated device in its boot loader behind ser2net, and the firmware
// files in a program folder of their own.
class RemoteLineFault : public testing::Test {
protected:
    void TearDown() override {
        if (server.Running()) {
            kill(server.Pid(), SIGCONT);
            server.Stop();
        }
        devsim.Stop();
    }

    void StartRemoteDevice(const std::vector<std::string>& serverOptions = {}) {
        ASSERT_TRUE(Ser2netProcess::Installed()) << "ser2net is needed (scripts/common.sh)";
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty,
                                 {"--start-in-bios", "--pace", "--new-version", "V2.15"}))
            << devsim.Error();
        ASSERT_TRUE(server.Start(devsim.SlavePath(), serverOptions)) << server.Error();
    }

    void WriteFirmware(size_t imageBlocks) {
        image = PatternBytes(imageBlocks * 64, 1);
        dsp = PatternBytes(2 * 64, 2);
        folder.Write("AB_V02_15.img", image);
        folder.Write("AB_DSP_V01_04.dsp", dsp);
    }

    std::vector<std::string> Command(const std::string& programDir,
                                     const std::vector<std::string>& more) const {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--program-dir", programDir, "--yes"};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    int ReceivedWithCommand(uint8_t command) const {
        int count = 0;
        for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
            count += m.message.size() > 4 && m.message[4] == command ? 1 : 0;
        }
        return count;
    }

    bool TransferUnderway(int blocks) const {
        return WaitUntil([&] { return ReceivedWithCommand(kDataBlockCommand) >= blocks; }, 60000);
    }

    bool FlashHoldsTheFiles() const {
        const std::vector<uint8_t> flash = devsim.ReadFlashDump();
        return flash.size() == 0x100000 &&
               std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase) &&
               std::equal(dsp.begin(), dsp.end(), flash.begin() + kDspBase);
    }

    TempFolder folder;
    PortMap ports;
    DevsimProcess devsim;
    Ser2netProcess server;
    std::vector<uint8_t> image;
    std::vector<uint8_t> dsp;
};

// A server that lets two clients onto the line: a second run that names the
// line by its IPv4-mapped IPv6 address is still refused as in use while the
// first one holds it, sends nothing, and the first ends with its own image in
// the flash. The second runs come while the device restarts after the first
// run's transfer: the line is the first run's then as during the transfer, and
// a second client of the server cannot cost the first a data block.
TEST_F(RemoteLineFault, AnotherSpellingOfAHeldLineIsRefusedAndSendsNothing) {
    StartRemoteDevice({"max-connections: 2"});
    WriteFirmware(40);
    const std::string port = std::to_string(server.Port());
    TempFolder otherFolder;
    otherFolder.Write("CD_V02_16.img", PatternBytes(64 * 64, 9));

    ChildProcess first;
    ChildOptions options;
    options.errPath = folder.Path() + "first.err";
    ASSERT_TRUE(first.Start(Command(folder.Path(), {"--device", server.Address()}), options))
        << first.Error();
    ASSERT_TRUE(devsim.WaitForLogLine(
        [](const std::string& line) { return line.rfind("MODE rebooting", 0) == 0; }, 60000))
        << first.Output();

    for (const std::string& spelling :
         {"rfc2217://[::ffff:127.0.0.1]:" + port, "rfc2217://[0:0:0:0:0:ffff:7f00:1]:" + port}) {
        ChildOptions secondOptions;
        secondOptions.errIntoOut = true;
        const ProgramRun second =
            RunProgram(Command(otherFolder.Path(), {"--device", spelling}), secondOptions);
        EXPECT_EQ(second.status, 1) << spelling << "\n" << second.out;
        EXPECT_TRUE(Contains(second.out, "in use by another program")) << second.out;
        EXPECT_FALSE(std::filesystem::exists(otherFolder.Path() + kHistory)) << spelling;
    }

    EXPECT_EQ(first.Finish(kCliTimeoutMs), 0) << first.Output();
    EXPECT_TRUE(FlashHoldsTheFiles());
    // The first run's three erase requests, and no other's.
    EXPECT_EQ(ReceivedWithCommand(kEraseCommand), 3);
    const std::vector<UpdateHistoryEntry> records = HistoryAttempts(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().result, 0);
}

class OneLineTwiceInOneRun : public testing::TestWithParam<std::string> {};

// One run that names one line twice, the second time by another IPv6 spelling
// of its IPv4 address, is a usage error before anything connects.
TEST_P(OneLineTwiceInOneRun, IsAUsageErrorBeforeAnythingConnects) {
    const LoopbackListener line;
    ASSERT_NE(line.Port(), 0);
    const PortMap ports;
    TempFolder folder;
    folder.Write("AB_V02_15.img", PatternBytes(256, 1));
    const std::string port = std::to_string(line.Port());
    const std::string first = "rfc2217://127.0.0.1:" + port;
    const std::string second = "rfc2217://[" + GetParam() + "]:" + port;
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    const ProgramRun run = RunProgram({TARVIK_CLI_PATH, "--device", first, "--device", second,
                                       "--program-dir", folder.Path(), "--yes"},
                                      options, kCliTimeoutMs);
    EXPECT_EQ(run.status, 64) << run.out << run.err;
    EXPECT_TRUE(
        Contains(run.err, first + " and " + second + " lead to the same device (" + first + ")"))
        << run.err;
    EXPECT_FALSE(line.ClientWaiting(0)) << "a run connected to the line";
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        EXPECT_NE(entry.path().filename().string().rfind("TarvikUpdater", 0), 0u)
            << entry.path() << ": a run started";
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, OneLineTwiceInOneRun,
                         testing::Values("::ffff:127.0.0.1", "0:0:0:0:0:ffff:7f00:1",
                                         "::FFFF:7F00:0001"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return std::to_string(info.index);
                         });

// A line given for the run whose server goes away mid-transfer is called by its
// address wherever the run speaks of it: the outcome, the log and the history.
TEST_F(RemoteLineFault, ALostLineGivenForTheRunIsCalledByItsAddress) {
    StartRemoteDevice();
    WriteFirmware(2000);
    const std::string address = server.Address();
    ChildProcess run;
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    ASSERT_TRUE(run.Start(Command(folder.Path(), {"--device", address, "--json"}), options))
        << run.Error();
    ASSERT_TRUE(TransferUnderway(20)) << run.Output();
    server.Kill();
    EXPECT_EQ(run.Finish(kCliTimeoutMs), 14) << run.Output();

    std::string deviceLeft;
    for (const std::string& line : run.Lines()) {
        EXPECT_FALSE(NamesAComNumber(line)) << line;
        if (JsonText(line, "notification") == "WM_UPDATE_DONE") {
            deviceLeft = JsonText(line, "deviceLeft");
        }
    }
    EXPECT_EQ(deviceLeft.rfind(address + ": the connection to the device server was lost", 0), 0u)
        << deviceLeft;
    const std::string log = ReadText(folder.Path() + kLog);
    EXPECT_TRUE(Contains(log, "\n" + address + ": the connection to the device server was lost"))
        << log;
    EXPECT_FALSE(NamesAComNumber(log));
    const std::vector<UpdateHistoryEntry> records = HistoryAttempts(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().port, address);
    EXPECT_EQ(records.front().device, address);
}

// A device server stopped mid-transfer keeps its connection open and answers
// nothing: the run names the server's address and says that the device or its
// server stopped answering, on the screen and in the log.
TEST_F(RemoteLineFault, AStoppedDeviceServerIsNamedByItsAddress) {
    StartRemoteDevice();
    WriteFirmware(2000);
    const std::string address = server.Address();
    ChildProcess run;
    ChildOptions options;
    options.errIntoOut = true;
    ASSERT_TRUE(run.Start(Command(folder.Path(), {"--device", address}), options)) << run.Error();
    ASSERT_TRUE(TransferUnderway(20)) << run.Output();
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    const int status = run.Finish(kCliTimeoutMs);
    kill(server.Pid(), SIGCONT);
    EXPECT_EQ(status, 14) << run.Output();

    const std::string said = address +
                             ": the Tarvik or its device server stopped answering; check that the "
                             "device server runs, its serial line to the Tarvik and the network, "
                             "then run the update again";
    EXPECT_TRUE(Contains(run.Output(), "\n" + said + "\n")) << run.Output();
    EXPECT_TRUE(Contains(run.Output(), "The Tarvik waits in its Bios")) << run.Output();
    EXPECT_FALSE(NamesAComNumber(run.Output())) << run.Output();
    const std::string log = ReadText(folder.Path() + kLog);
    EXPECT_TRUE(Contains(log, "\n" + said + "\n")) << log;
    EXPECT_FALSE(NamesAComNumber(log));
}

}  // namespace
