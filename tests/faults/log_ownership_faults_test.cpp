// Fault rows of the update log's ownership: runs from one program folder on
// other devices while an update goes on, and devices whose names differ only
// where a file name cannot follow them. Each row runs the real tarvik-cli
// against tarvik-devsim on pseudo-terminals of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/devsim_process.h"
#include "tests/support/file_text.h"
#include "tests/support/history_attempts.h"
#include "tests/support/port_map.h"
#include "tests/support/temp_folder.h"
#include "tests/update/controller_test_support.h"
#include "update/update_history.h"

namespace {

constexpr int kCliTimeoutMs = 120000;
constexpr uint32_t kFirmwareBase = 0x80000;
const char* const kLog = "TarvikUpdaterLog.txt";
const char* const kHistory = "TarvikUpdaterHistory.jsonl";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Simulated devices that start in their boot loader, given by path, and the
// firmware image in a program folder shared by every run of the row.
class LogOwnershipFault : public testing::Test {
protected:
    void TearDown() override {
        for (DevsimProcess& device : devices) {
            device.Stop();
        }
    }

    void StartDevice(size_t index, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--start-in-bios", "--new-version", "V2.15"});
        ASSERT_TRUE(devices[index].Start(DevsimProcess::Line::Pty, options))
            << devices[index].Error();
    }

    void WriteImage(size_t size) {
        image = PatternBytes(size, 7);
        folder.Write("AB_V02_15.img", image);
    }

    std::vector<std::string> Command(const std::vector<std::string>& more) const {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--program-dir", folder.Path()};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    bool Flashed(size_t index) const {
        const std::vector<uint8_t> flash = devices[index].ReadFlashDump();
        return flash.size() == 0x100000 &&
               std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase);
    }

    ChildOptions Options(const std::string& errName) const {
        ChildOptions options;
        options.errPath = folder.Path() + errName;
        return options;
    }

    TempFolder folder{"tarvik-log-ownership"};
    // No COM number of the machine's own port map reaches these runs.
    PortMap ports;
    DevsimProcess devices[2];
    std::vector<uint8_t> image;
};

// A updates device 1; B, a connection check of device 2 from the same folder,
// and then C, another, run while A has its log open. A's log is never kept
// as a previous log nor emptied: B and C take a name of their own and say so,
// C keeps B's log as that name's previous one, and A's history record names
// the file that holds A's whole log.
//
// A keeps its log for as long as it runs, and it runs until this test reads
// its output: its --json progress lines are more than a pipe holds, so A
// cannot end before B and C are done, however fast or slow the machine is.
TEST_F(LogOwnershipFault, ARunsLogSurvivesTheRunsBesideItAndItsRecordNamesIt) {
    StartDevice(0);
    StartDevice(1);
    // 2000 blocks: some 150 KB of progress lines, more than twice the 64 KiB
    // that a pipe holds.
    WriteImage(2000 * 64);
    std::ofstream(folder.Path() + kLog) << "the run before A\n";

    ChildProcess a;
    ASSERT_TRUE(a.Start(Command({"--device", devices[0].DevicePath(), "--yes", "--json"}),
                        Options("a.err")))
        << a.Error();
    const std::string log = folder.Path() + kLog;
    std::string line;
    // A has begun its transfer: its log is open and the device its own.
    while (Count(ReadLines(log), "Start flashing Tarvik firmware...") == 0) {
        ASSERT_TRUE(a.Running());
        ASSERT_TRUE(a.ReadLine(line, kCliTimeoutMs))
            << "A ended early:\n"
            << a.Output() << ReadText(folder.Path() + "a.err");
    }

    const std::string second = folder.Path() + "TarvikUpdaterLog.2.txt";
    const std::string moved = "The log file " + log +
                              " belongs to another run that is still going; this run's log is " +
                              second + ".";
    const ProgramRun b =
        RunProgram(Command({"--device", devices[1].DevicePath(), "--check", "--yes"}),
                   Options("b.err"), kCliTimeoutMs);
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_TRUE(Contains(b.out, moved + "\n")) << b.out;
    EXPECT_TRUE(Contains(b.out, "Log: " + second + "\n")) << b.out;
    const std::vector<std::string> bLog = ReadLines(second);
    ASSERT_FALSE(bLog.empty());
    EXPECT_EQ(bLog.front(), "Detecting baud rate...");
    EXPECT_EQ(Count(bLog, "-> Bios is running"), 1);

    const ProgramRun c =
        RunProgram(Command({"--device", devices[1].DevicePath(), "--check", "--yes", "--json"}),
                   Options("c.err"), kCliTimeoutMs);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_TRUE(Contains(c.out, "\"notification\":\"LOG_MOVED\"")) << c.out;
    EXPECT_TRUE(Contains(c.out, "\"logFile\":\"" + second + "\"")) << c.out;
    EXPECT_EQ(ReadLines(folder.Path() + "TarvikUpdaterLog.2.prev.txt"), bLog)
        << "B's log is kept as its name's previous one";
    EXPECT_EQ(Count(ReadLines(second), "-> Bios is running"), 1);
    EXPECT_TRUE(a.Running()) << "A went on through B and C";

    ASSERT_EQ(a.Finish(kCliTimeoutMs), 0) << a.Output() << ReadText(folder.Path() + "a.err");
    EXPECT_TRUE(Flashed(0));
    EXPECT_EQ(ReadLines(folder.Path() + "TarvikUpdaterLog.prev.txt"),
              std::vector<std::string>{"the run before A"});
    const std::vector<std::string> aLog = ReadLines(log);
    ASSERT_FALSE(aLog.empty());
    EXPECT_EQ(aLog.front(), "Detecting baud rate...");
    // One boot loader found at the start: no line of B's or C's check in it.
    EXPECT_EQ(Count(aLog, "Detected baud rate is 115200"), 1);
    EXPECT_EQ(Count(aLog, "-> Bios is running"), 1);
    EXPECT_EQ(Count(aLog, "Start flashing Tarvik firmware..."), 1);
    EXPECT_EQ(Count(aLog, "Update finished successfully."), 1);
    EXPECT_EQ(std::count_if(aLog.begin(), aLog.end(),
                            [](const std::string& line) {
                                return line.rfind("New firmware version:  ", 0) == 0;
                            }),
              1);

    const std::vector<UpdateHistoryEntry> records = HistoryAttempts(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 1u) << "checks leave no record";
    EXPECT_EQ(records[0].result, 0);
    EXPECT_TRUE(std::filesystem::equivalent(records[0].logFile, log)) << records[0].logFile;
    EXPECT_EQ(ReadLines(records[0].logFile), aLog);
}

// "/x/a/b" and "/x/a-b" are two devices: in one run each gets a log of its
// own, and each record names the file that holds its device's log. Device
// a/b refuses its second block once, so its log alone has the retry.
TEST_F(LogOwnershipFault, DevicesWhoseNamesDifferOnlyInPunctuationKeepLogsOfTheirOwn) {
    StartDevice(0, {"--nack", "1:17:1"});
    StartDevice(1);
    WriteImage(64 * 40);
    const std::filesystem::path x = std::filesystem::path(folder.Path()) / "x";
    std::filesystem::create_directories(x / "a");
    const std::string slashed = (x / "a" / "b").string();
    const std::string dashed = (x / "a-b").string();
    std::filesystem::create_symlink(devices[0].SlavePath(), slashed);
    std::filesystem::create_symlink(devices[1].SlavePath(), dashed);

    const ProgramRun run = RunProgram(Command({"--device", slashed, "--device", dashed, "--yes"}),
                                      Options("cli.err"), kCliTimeoutMs);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Flashed(0));
    EXPECT_TRUE(Flashed(1));

    const std::vector<UpdateHistoryEntry> records = HistoryAttempts(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].logFile, records[1].logFile);
    for (const UpdateHistoryEntry& record : records) {
        const std::vector<std::string> lines = ReadLines(record.logFile);
        EXPECT_EQ(record.result, 0) << record.device;
        EXPECT_EQ(Count(lines, "Update finished successfully."), 1) << record.logFile;
        const bool retried = Count(lines, "1. retry sending of data block at 8000:0040") == 1;
        EXPECT_EQ(retried, record.device == slashed) << record.device << ": " << record.logFile;
        EXPECT_TRUE(Contains(run.out, "Log: " + record.logFile + "\n")) << run.out;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        EXPECT_FALSE(Contains(entry.path().filename().string(), ".prev"))
            << entry.path() << ": no run kept another's log";
    }
}

}  // namespace
