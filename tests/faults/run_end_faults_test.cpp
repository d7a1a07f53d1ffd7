// Fault rows of how a run ends: a file size limit that the log or the history
// reaches, a second Ctrl-C while several devices wait after the finish command
// or while one device is in its boot loader, and a folder for temporary files
// that does not exist. Each row runs the real tarvik-cli against tarvik-devsim
// on pseudo-terminals of its own; no row shields the program from SIGXFSZ.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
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
constexpr uint32_t kDspBase = 0xC0000;
const char* const kHistory = "TarvikUpdaterHistory.jsonl";
// What a device's line starts with once the finish command has gone out.
const char* const kFinishing = "Finalize flash programming and restart the Tarvik";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool HasLineStartingWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0 || Contains(text, "\n" + head);
}

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> EntriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(directory)) {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) {
            found.push_back(entry->d_name);
        }
    }
    closedir(directory);
    return found;
}

// Every line of the history ends with its line end and reads as a record.
void ExpectWholeLines(const std::string& path) {
    const std::string text = ReadText(path);
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "a half record stayed:\n" << text;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        UpdateHistoryEntry entry;
        EXPECT_TRUE(ParseHistoryLine(text.substr(start, end - start), entry))
            << text.substr(start, end - start);
        start = end + 1;
    }
}

// The tarvik-cli runs that `parent` started.
std::vector<pid_t> DeviceRuns(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("PPid:\t");
        if (at != std::string::npos && std::atoi(status.c_str() + at + 6) == parent) {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

bool Gone(pid_t pid) {
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    return status.empty() || Contains(status, "State:\tZ");
}

// Where an interrupted run says it left the device, by the stage's name.
const std::map<std::string, std::string> kLeftIn = {
    {"bios", "The Tarvik waits in its Bios; its firmware is not changed yet."},
    {"bios-partly-written",
     "The Tarvik waits in its Bios; its firmware is erased or only partly written."},
    {"restarting", "The new firmware is written completely; the Tarvik is restarting."},
};

// Simulated devices on COM5 and up of a private port map, the firmware files in
// a private program folder, and a private folder for temporary files.
class RunEndFault : public testing::Test {
protected:
    void TearDown() override {
        for (DevsimProcess& device : devices) {
            device.Stop();
        }
    }

    void StartDevices(size_t count, const std::vector<std::string>& options) {
        for (size_t index = 0; index < count; ++index) {
            std::vector<std::string> all = options;
            all.insert(all.end(), {"--new-version", "V2.15"});
            ASSERT_TRUE(devices[index].Start(DevsimProcess::Line::Pty, all))
                << devices[index].Error();
            ASSERT_TRUE(ports.Map(5 + static_cast<int>(index), devices[index].DevicePath()));
        }
    }

    void WriteFirmware(size_t imageSize) {
        image = PatternBytes(imageSize, 1);
        dsp = PatternBytes(640, 2);
        folder.Write("AB_V02_15.img", image);
        folder.Write("AB_DSP.dsp", dsp);
    }

    bool Flashed(size_t index) const {
        const std::vector<uint8_t> flash = devices[index].ReadFlashDump();
        return flash.size() == 0x100000 &&
               std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase) &&
               std::equal(dsp.begin(), dsp.end(), flash.begin() + kDspBase);
    }

    ChildOptions Options(const std::string& tmpdir) const {
        ChildOptions options;
        options.errPath = folder.Path() + "cli.err";
        options.environment = {"TMPDIR=" + tmpdir};
        return options;
    }

    std::vector<std::string> Command(const std::vector<std::string>& more) const {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--program-dir", folder.Path()};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    // Starts tarvik-cli and reads its lines until `seen` holds.
    void StartUntil(ChildProcess& cli, const std::vector<std::string>& more,
                    const std::function<bool(const std::string&)>& seen) {
        ASSERT_TRUE(cli.Start(Command(more), Options(temporary.Path()))) << cli.Error();
        std::string line;
        while (cli.ReadLine(line, 60000)) {
            if (seen(line)) {
                return;
            }
        }
        FAIL() << "never seen; output:\n" << cli.Output() << ReadText(folder.Path() + "cli.err");
    }

    // Ctrl-C twice, 0.3 s apart, as a user who does not want to wait.
    static void InterruptTwice(const ChildProcess& cli) {
        ASSERT_EQ(kill(cli.Pid(), SIGINT), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(cli.Pid(), SIGINT), 0);
    }

    TempFolder folder;
    TempFolder temporary{"tarvik-tmpdir"};
    PortMap ports;
    DevsimProcess devices[2];
    std::vector<uint8_t> image;
    std::vector<uint8_t> dsp;
};

// Where a file size limit falls: on the log in the middle of the transfer, or
// on a history that has no room left for a record.
struct SizeLimitRow {
    const char* name;
    size_t limit;
    bool historyFull;
    friend void PrintTo(const SizeLimitRow& row, std::ostream* out) { *out << row.name; }
};

class SizeLimit : public RunEndFault, public testing::WithParamInterface<SizeLimitRow> {};

// A file size limit is a full disk to the program: the update finishes, the
// log that could not be written is said, and the history holds the record
// whole or not at all.
TEST_P(SizeLimit, TheUpdateFinishesAndTheHistoryStaysWhole) {
    const SizeLimitRow row = GetParam();
    StartDevices(1, {"--start-in-bios"});
    WriteFirmware(16 * 1024);
    const std::string history = folder.Path() + kHistory;
    if (row.historyFull) {
        UpdateHistoryEntry old;
        old.started = "2026-12-17T04:12:33Z";
        old.port = "COM5";
        old.resultName = "UPDATE_OK";
        const std::string filler = HistoryLine(old) + "\n";
        std::ofstream file(history, std::ios::binary);
        size_t size = 0;
        while (size + filler.size() < row.limit - 100) {
            file << filler;
            size += filler.size();
        }
    }
    const std::string before = ReadText(history);
    // prlimit comes with util-linux, which every Debian system has.
    std::vector<std::string> command = {"/usr/bin/prlimit", "--fsize=" + std::to_string(row.limit)};
    for (const std::string& part : Command({"--port", "5", "--yes"})) {
        command.push_back(part);
    }
    const ProgramRun run = RunProgram(command, Options(temporary.Path()), kCliTimeoutMs);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Update operation successfully finished.")) << run.out;
    EXPECT_TRUE(Flashed(0));
    ExpectWholeLines(history);
    if (row.historyFull) {
        EXPECT_EQ(ReadText(history), before) << "a record went in past the limit";
        EXPECT_TRUE(Contains(run.err, "could not take this run's record: File too large"))
            << run.err;
        return;
    }
    EXPECT_TRUE(Contains(run.err, "The log file " + folder.Path() +
                                      "TarvikUpdaterLog.txt cannot be written: File too large"))
        << run.err;
    EXPECT_LE(ReadText(folder.Path() + "TarvikUpdaterLog.txt").size(), row.limit);
    const std::vector<UpdateHistoryEntry> attempts = HistoryAttempts(history);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_FALSE(attempts.front().begun);
    EXPECT_EQ(attempts.front().resultName, "UPDATE_OK");
    EXPECT_EQ(attempts.front().deviceLeft, "firmware");
}

INSTANTIATE_TEST_SUITE_P(Limits, SizeLimit,
                         testing::Values(SizeLimitRow{"OnTheLog", 24 * 1024, false},
                                         SizeLimitRow{"OnTheHistory", 1 << 20, true}),
                         [](const testing::TestParamInfo<SizeLimitRow>& info) {
                             return info.param.name;
                         });

// Ctrl-C twice while both devices wait after the finish command: every device
// still gets its summary row, a line that says where it is, and its record in
// the history; the run's folder of firmware copies goes; the exit status is
// the interruption's.
TEST_F(RunEndFault, CtrlCTwiceAfterTheFinishCommandLeavesARecordPerDevice) {
    StartDevices(2, {"--start-in-bios"});
    WriteFirmware(1024);
    ChildProcess cli;
    std::set<std::string> finishing;
    StartUntil(cli, {"--port", "5", "--port", "6"}, [&finishing](const std::string& line) {
        if (Contains(line, kFinishing)) {
            finishing.insert(line.substr(0, 5));
        }
        return finishing.size() == 2;
    });
    const std::vector<pid_t> runs = DeviceRuns(cli.Pid());
    InterruptTwice(cli);
    // The second Ctrl-C may come after the run has ended in order and given
    // the signals back, while the process exits: the shell says 130 either way.
    EXPECT_EQ(cli.FinishAsShellSees(kCliTimeoutMs), 130) << cli.Output();
    for (const pid_t run : runs) {
        EXPECT_TRUE(Gone(run)) << "device run " << run << " left behind";
    }
    const std::string out = cli.Output();
    EXPECT_TRUE(Contains(out, "Port  Device")) << "no summary:\n" << out;
    const std::vector<UpdateHistoryEntry> attempts = HistoryAttempts(folder.Path() + kHistory);
    std::set<std::string> recorded;
    for (const UpdateHistoryEntry& attempt : attempts) {
        recorded.insert(attempt.port);
        EXPECT_FALSE(attempt.begun) << attempt.port;
        EXPECT_EQ(attempt.resultName, "UPDATE_INTERRUPTED") << attempt.port;
        ASSERT_EQ(kLeftIn.count(attempt.deviceLeft), 1u) << attempt.deviceLeft;
        EXPECT_TRUE(HasLineStartingWith(out, attempt.port + ": " + kLeftIn.at(attempt.deviceLeft)))
            << out;
    }
    EXPECT_EQ(recorded, (std::set<std::string>{"COM5", "COM6"}));
    EXPECT_EQ(attempts.size(), 2u);
    EXPECT_TRUE(EntriesStartingWith(temporary.Path(), "tarvik-firmware-").empty())
        << "the folder of firmware copies stayed";
    EXPECT_TRUE(Flashed(0));
    EXPECT_TRUE(Flashed(1));
}

// One device, Ctrl-C twice while the boot loader takes its time over the erase:
// the run ends without waiting for it, but says where it left the device, logs
// it and completes its record.
TEST_F(RunEndFault, CtrlCTwiceInTheBootLoaderSaysAndRecordsWhereTheDeviceIs) {
    StartDevices(1, {"--start-in-bios", "--ack-delay-ms", "erase:0:4000"});
    WriteFirmware(1024);
    ChildProcess cli;
    StartUntil(cli, {"--port", "5", "--yes"},
               [](const std::string& line) { return line == "1. Tarvik firmware"; });
    InterruptTwice(cli);
    EXPECT_EQ(cli.Finish(kCliTimeoutMs), 130) << cli.Output();
    const std::string out = cli.Output();
    const std::vector<UpdateHistoryEntry> attempts = HistoryAttempts(folder.Path() + kHistory);
    ASSERT_EQ(attempts.size(), 1u) << ReadText(folder.Path() + kHistory);
    const UpdateHistoryEntry& attempt = attempts.front();
    EXPECT_FALSE(attempt.begun);
    EXPECT_FALSE(attempt.id.empty());
    EXPECT_EQ(attempt.resultName, "UPDATE_INTERRUPTED");
    EXPECT_EQ(attempt.imageSha256.size(), 64u);
    ASSERT_TRUE(attempt.deviceLeft == "bios" || attempt.deviceLeft == "bios-partly-written")
        << attempt.deviceLeft;
    EXPECT_TRUE(HasLineStartingWith(out, kLeftIn.at(attempt.deviceLeft))) << out;
    EXPECT_TRUE(HasLineStartingWith(out, "Run tarvik-cli again to finish the update.")) << out;
    EXPECT_TRUE(HasLineStartingWith(out, "Log: ")) << out;
    EXPECT_TRUE(HasLineStartingWith(ReadText(folder.Path() + "TarvikUpdaterLog.txt"),
                                    "Update interrupted: the Tarvik waits in its Bios"));
}

// A record whose run never completed it reads as interrupted, its device's
// state unknown; a record completed later is shown once; an older record
// without an id reads as it always did.
TEST_F(RunEndFault, TheHistoryShowsARecordThatNeverCompletedAsInterrupted) {
    UpdateHistoryEntry old;
    old.started = "2026-12-01T08:00:00Z";
    old.port = "COM3";
    old.result = 0;
    old.resultName = "UPDATE_OK";
    old.deviceLeft = "firmware";
    UpdateHistoryEntry begun = old;
    begun.started = "2026-12-02T08:00:00Z";
    begun.port = "COM4";
    begun.id = "00000000000000a1";
    begun.begun = true;
    begun.result = -1;
    begun.resultName = "NO_RESULT";
    begun.deviceLeft = "unknown";
    UpdateHistoryEntry completed = begun;
    completed.begun = false;
    completed.result = 17;
    completed.resultName = "UPDATE_FINISH_FAILED";
    completed.deviceLeft = "bios-partly-written";
    UpdateHistoryEntry lone = begun;
    lone.started = "2026-12-03T08:00:00Z";
    lone.port = "COM9";
    lone.id = "00000000000000b2";
    std::ofstream(folder.Path() + kHistory, std::ios::binary) << HistoryLine(old) << "\n"
                                                              << HistoryLine(begun) << "\n"
                                                              << HistoryLine(lone) << "\n"
                                                              << HistoryLine(completed) << "\n";

    ChildOptions options = Options(temporary.Path());
    const ProgramRun table = RunProgram(Command({"--history"}), options);
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> rows = table.OutLines();
    ASSERT_EQ(rows.size(), 5u) << table.out;
    EXPECT_TRUE(Contains(rows[2], "COM3") && Contains(rows[2], "0 UPDATE_OK") &&
                Contains(rows[2], "firmware"))
        << rows[2];
    EXPECT_TRUE(Contains(rows[3], "COM9") && Contains(rows[3], "interrupted, no result") &&
                Contains(rows[3], "unknown"))
        << rows[3];
    EXPECT_TRUE(Contains(rows[4], "COM4") && Contains(rows[4], "17 UPDATE_FINISH_FAILED") &&
                Contains(rows[4], "bios-partly-written"))
        << rows[4];
    EXPECT_TRUE(table.err.empty()) << table.err;

    const ProgramRun lines = RunProgram(Command({"--history", "--json"}), options);
    EXPECT_EQ(lines.out,
              HistoryLine(old) + "\n" + HistoryLine(lone) + "\n" + HistoryLine(completed) + "\n");
}

// A folder for temporary files that does not exist is named, with the
// system's reason, before any device is touched.
TEST_F(RunEndFault, AMissingFolderForTemporaryFilesIsNamed) {
    StartDevices(2, {"--start-in-bios"});
    WriteFirmware(256);
    const std::string missing = temporary.Path() + "gone";
    const ProgramRun run =
        RunProgram(Command({"--port", "5", "--port", "6"}), Options(missing), kCliTimeoutMs);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err, "tarvik-cli: No folder for this run's copy of the firmware can be made in " +
                           missing + ": No such file or directory\n");
    EXPECT_TRUE(devices[0].ReceivedMessages().empty());
    EXPECT_TRUE(devices[1].ReceivedMessages().empty());
}

// A copy of the firmware that the disk cannot take (here a file size limit,
// which is met as a full disk is) says why with the system's own reason, and
// its folder goes.
TEST_F(RunEndFault, ACopyThatCannotBeWrittenSaysWhy) {
    StartDevices(2, {"--start-in-bios"});
    WriteFirmware(4096);
    std::vector<std::string> command = {"/usr/bin/prlimit", "--fsize=1024"};
    for (const std::string& part : Command({"--port", "5", "--port", "6"})) {
        command.push_back(part);
    }
    const ProgramRun run = RunProgram(command, Options(temporary.Path()), kCliTimeoutMs);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    const std::string said = "tarvik-cli: This run's copy of the firmware cannot be written to " +
                             temporary.Path() + "tarvik-firmware-";
    EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
    EXPECT_TRUE(Contains(run.err, "/AB_V02_15.img: File too large\n")) << run.err;
    EXPECT_TRUE(EntriesStartingWith(temporary.Path(), "tarvik-firmware-").empty());
    EXPECT_TRUE(devices[0].ReceivedMessages().empty());
}

}  // namespace
