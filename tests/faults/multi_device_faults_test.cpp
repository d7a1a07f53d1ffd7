// Fault rows of tarvik-cli with several devices and of the update history:
// files changed while a device waits its turn, a device's run killed, Ctrl-C
// twice, one device under several names, a device called by what the user
// gave, a history on a full disk or that is no plain file, and text from
// outside with control characters in it. Each row runs the real tarvik-cli
// against tarvik-devsim on pseudo-terminals of its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/appended_file.h"
#include "platform/sha256.h"
#include "tests/support/child_process.h"
#include "tests/support/devsim_process.h"
#include "tests/support/file_text.h"
#include "tests/support/history_attempts.h"
#include "tests/support/json_line.h"
#include "tests/support/port_map.h"
#include "tests/support/ser2net_process.h"
#include "tests/support/temp_folder.h"
#include "tests/update/controller_test_support.h"
#include "update/update_history.h"

namespace {

constexpr int kCliTimeoutMs = 120000;
constexpr uint32_t kFirmwareBase = 0x80000;
constexpr uint32_t kDspBase = 0xC0000;
const char* const kHistory = "TarvikUpdaterHistory.jsonl";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool HasLineStartingWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0 || Contains(text, "\n" + head);
}

std::vector<UpdateHistoryEntry> Records(const std::string& path) {
    return HistoryAttempts(path);
}

// The tarvik-cli runs that `parent` started, by the COM number each was given.
std::vector<pid_t> DeviceRuns(pid_t parent, const std::string& port = {}) {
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
        if (at == std::string::npos || std::atoi(status.c_str() + at + 6) != parent) {
            continue;
        }
        const std::string command = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
        if (port.empty() || Contains(command, std::string("--port") + '\0' + port + '\0')) {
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

// Two simulated devices on COM5 and COM6 of a private port map, and the
// firmware files in a private program folder.
class SeveralDevicesFault : public testing::Test {
protected:
    void TearDown() override {
        for (DevsimProcess& device : devices) {
            device.Stop();
        }
    }

    void StartDevices(const std::vector<std::string>& options) {
        for (size_t index = 0; index < 2; ++index) {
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

    std::vector<std::string> Command(const std::vector<std::string>& more) const {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--port", "5", "--port", "6",
                                            "--program-dir", folder.Path()};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    bool Flashed(size_t index) const {
        const std::vector<uint8_t> flash = devices[index].ReadFlashDump();
        return flash.size() == 0x100000 &&
               std::equal(image.begin(), image.end(), flash.begin() + kFirmwareBase) &&
               std::equal(dsp.begin(), dsp.end(), flash.begin() + kDspBase);
    }

    // Starts tarvik-cli and reads its lines until one contains `seen`.
    void StartUntil(ChildProcess& cli, const std::vector<std::string>& more,
                    const std::function<bool(const std::string&)>& seen) {
        ChildOptions options;
        options.errPath = folder.Path() + "cli.err";
        ASSERT_TRUE(cli.Start(Command(more), options)) << cli.Error();
        std::string line;
        while (cli.ReadLine(line, 60000)) {
            if (seen(line)) {
                return;
            }
        }
        FAIL() << "never seen; output:\n" << cli.Output();
    }

    TempFolder folder;
    PortMap ports;
    DevsimProcess devices[2];
    std::vector<uint8_t> image;
    std::vector<uint8_t> dsp;
};

// What happens to the files in the program folder while COM6 waits its turn.
struct FolderChange {
    const char* name;
    std::function<void(const TempFolder&)> change;
    friend void PrintTo(const FolderChange& change, std::ostream* out) { *out << change.name; }
};

class FilesChangedBetweenDevices : public SeveralDevicesFault,
                                   public testing::WithParamInterface<FolderChange> {};

// The files are checked and read once, before any device is touched: COM6 gets
// the same bytes as COM5 whatever becomes of the folder meanwhile, and both
// records carry the same digests.
TEST_P(FilesChangedBetweenDevices, EveryDeviceGetsTheBytesCheckedAtTheStart) {
    StartDevices({"--start-in-bios"});
    WriteFirmware(2048);
    ChildProcess cli;
    StartUntil(cli, {"--jobs", "1"},
               [](const std::string& line) { return line.rfind("COM5: ", 0) == 0 &&
                                                    Contains(line, " % ("); });
    GetParam().change(folder);
    const int status = cli.Finish(kCliTimeoutMs);
    EXPECT_EQ(status, 0) << cli.Output() << ReadText(folder.Path() + "cli.err");
    EXPECT_TRUE(Flashed(0)) << "COM5";
    EXPECT_TRUE(Flashed(1)) << "COM6";
    const std::vector<UpdateHistoryEntry> records = Records(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 2u);
    for (const UpdateHistoryEntry& record : records) {
        EXPECT_EQ(record.result, 0) << record.port;
        EXPECT_EQ(record.imageSha256, Sha256Hex(image)) << record.port;
        EXPECT_EQ(record.dspSha256, Sha256Hex(dsp)) << record.port;
        EXPECT_EQ(record.image, "AB_V02_15.img");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilesChangedBetweenDevices,
    testing::Values(
        FolderChange{"ImageReplaced",
                     [](const TempFolder& folder) {
                         folder.Write("next.tmp", PatternBytes(2048, 9));
                         std::filesystem::rename(folder.Path() + "next.tmp",
                                                 folder.Path() + "AB_V02_15.img");
                     }},
        FolderChange{"DspRemoved",
                     [](const TempFolder& folder) {
                         std::filesystem::remove(folder.Path() + "AB_DSP.dsp");
                     }}),
    [](const testing::TestParamInfo<FolderChange>& info) { return info.param.name; });

// A device's run killed in the middle of its transfer: its row says that it
// ended without a result and where its device may be, and its attempt is
// recorded all the same.
TEST_F(SeveralDevicesFault, AKilledDeviceRunIsSaidAndRecorded) {
    StartDevices({"--start-in-bios", "--pace"});
    WriteFirmware(16 * 1024);
    ChildProcess cli;
    StartUntil(cli, {}, [](const std::string& line) {
        return line.rfind("COM6: ", 0) == 0 && Contains(line, " % (");
    });
    const std::vector<pid_t> com6 = DeviceRuns(cli.Pid(), "6");
    ASSERT_EQ(com6.size(), 1u);
    ASSERT_EQ(kill(com6.front(), SIGKILL), 0);
    EXPECT_EQ(cli.Finish(kCliTimeoutMs), 1) << cli.Output();
    const std::string out = cli.Output();
    EXPECT_TRUE(Contains(out, "ended without a result (exit status 137)")) << out;
    EXPECT_TRUE(Contains(out, "COM6: The Tarvik may be waiting in its Bios, its firmware erased "
                              "or only partly written."))
        << out;
    EXPECT_FALSE(HasLineStartingWith(out, "COM5: The Tarvik may be")) << out;
    EXPECT_TRUE(Flashed(0));

    const std::vector<UpdateHistoryEntry> records = Records(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> seen;
    for (const UpdateHistoryEntry& record : records) {
        seen.insert(record.port + " " + record.resultName);
        EXPECT_EQ(record.imageSha256, Sha256Hex(image)) << record.port;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"COM5 UPDATE_OK", "COM6 NO_RESULT"}));
}

// Ctrl-C twice: the second reaches every device's run, which ends at once; the
// program ends after them, and a rerun straight away finds every port free.
TEST_F(SeveralDevicesFault, CtrlCTwiceEndsEveryDeviceRunAndLeavesThePortsFree) {
    StartDevices({"--start-in-bios", "--pace"});
    WriteFirmware(32 * 1024);
    ChildProcess cli;
    std::set<std::string> transferring;
    StartUntil(cli, {}, [&transferring](const std::string& line) {
        if (Contains(line, " % (")) {
            transferring.insert(line.substr(0, 5));
        }
        return transferring.size() == 2;
    });
    const std::vector<pid_t> runs = DeviceRuns(cli.Pid());
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(kill(cli.Pid(), SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(cli.Pid(), SIGINT), 0);
    const auto start = std::chrono::steady_clock::now();
    cli.Finish(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (const pid_t run : runs) {
        EXPECT_TRUE(Gone(run)) << "device run " << run << " left behind";
    }

    ChildOptions options;
    options.errPath = folder.Path() + "rerun.err";
    const ProgramRun rerun = RunProgram(Command({}), options);
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_FALSE(Contains(rerun.out, "in use")) << rerun.out;
    EXPECT_TRUE(Flashed(0));
    EXPECT_TRUE(Flashed(1));
}

// One device under three names: refused before anything starts, naming both.
TEST_F(SeveralDevicesFault, OneDeviceUnderThreeNamesIsAUsageError) {
    StartDevices({"--start-in-bios"});
    WriteFirmware(256);
    ASSERT_TRUE(ports.Map(20, devices[0].DevicePath()));
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    const ProgramRun run =
        RunProgram({TARVIK_CLI_PATH, "--port", "5", "--port", "20", "--device",
                    devices[0].SlavePath(), "--program-dir", folder.Path()},
                   options);
    EXPECT_EQ(run.status, 64) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "COM5 and COM20 lead to the same device (" +
                                      devices[0].SlavePath() + ")"))
        << run.err;
    for (const char* log : {"TarvikUpdaterLog-COM5.txt", "TarvikUpdaterLog-COM20.txt", kHistory}) {
        EXPECT_FALSE(std::filesystem::exists(folder.Path() + log)) << log << ": a run started";
    }
}

// One remote line under two spellings of its server: found by the address the
// names resolve to, before anything connects.
TEST_F(SeveralDevicesFault, OneRemoteLineUnderTwoNamesIsAUsageError) {
    WriteFirmware(256);
    const std::string port = std::to_string(FreeLoopbackPort());
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    const ProgramRun run = RunProgram(
        {TARVIK_CLI_PATH, "--device", "rfc2217://localhost:" + port, "--device",
         "rfc2217://127.0.0.1:" + port, "--program-dir", folder.Path()},
        options);
    EXPECT_EQ(run.status, 64) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "rfc2217://localhost:" + port + " and rfc2217://127.0.0.1:" +
                                      port + " lead to the same device"))
        << run.err;
}

// A single device, its firmware files in a folder of their own.
class SingleDeviceFault : public testing::Test {
protected:
    void TearDown() override { devsim.Stop(); }

    void WriteFirmware(const std::string& imageName) {
        image = PatternBytes(200, 3);
        folder.Write(imageName, image);
    }

    ProgramRun Run(const std::vector<std::string>& more) {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--program-dir", folder.Path(),
                                            "--yes"};
        command.insert(command.end(), more.begin(), more.end());
        ChildOptions options;
        options.errPath = folder.Path() + "cli.err";
        return RunProgram(command, options);
    }

    TempFolder folder;
    PortMap ports;
    DevsimProcess devsim;
    std::vector<uint8_t> image;
};

// A --device is called by its path, never by a COM number the user did not
// give: in the messages, the log and the history.
TEST_F(SingleDeviceFault, ADeviceGivenByPathIsCalledByItsPath) {
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty,
                             {"--rate", "9600", "--new-version", "V2.15"}))
        << devsim.Error();
    WriteFirmware("AB_V02_15.img");
    const ProgramRun run = Run({"--device", devsim.SlavePath(), "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string status;
    for (const std::string& line : run.OutLines()) {
        if (JsonText(line, "notification") == "WM_CONNECT_DONE") {
            status = JsonText(line, "status");
        }
    }
    EXPECT_EQ(status, "Established connection to Tarvik via " + devsim.SlavePath() + ".");
    EXPECT_FALSE(Contains(run.out, "COM")) << run.out;
    const std::vector<UpdateHistoryEntry> records = Records(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().port, devsim.SlavePath());
}

TEST_F(SingleDeviceFault, ARemoteLineGivenByItsEndpointIsCalledByIt) {
    ASSERT_TRUE(Ser2netProcess::Installed()) << "ser2net is needed (scripts/common.sh)";
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, {"--rate", "9600"})) << devsim.Error();
    Ser2netProcess server;
    ASSERT_TRUE(server.Start(devsim.SlavePath())) << server.Error();
    WriteFirmware("AB_V02_15.img");
    const ProgramRun run = Run({"--device", server.Address(), "--check"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Established connection to Tarvik via " + server.Address() + "."))
        << run.out;
    EXPECT_FALSE(Contains(run.out, "COM")) << run.out;
    server.Stop();
}

// Result 20: the device came back in its boot loader, and the history says so.
TEST_F(SingleDeviceFault, BackInTheBootLoaderIsRecordedThere) {
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--return-in-bios"}))
        << devsim.Error();
    ASSERT_TRUE(ports.Map(7, devsim.DevicePath()));
    WriteFirmware("AB_V02_15.img");
    const ProgramRun run = Run({"--port", "7"});
    EXPECT_EQ(run.status, 20) << run.out << run.err;
    const std::vector<UpdateHistoryEntry> records = Records(folder.Path() + kHistory);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().result, 20);
    EXPECT_EQ(records.front().deviceLeft, "bios");
}

// A firmware file whose name carries an escape sequence and a line end: shown
// escaped on the terminal and in the log, never as a line of its own.
TEST_F(SingleDeviceFault, AnEscapeSequenceInAFileNameIsShownEscaped) {
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, {"--start-in-bios"})) << devsim.Error();
    ASSERT_TRUE(ports.Map(7, devsim.DevicePath()));
    WriteFirmware("AB\x1b[2J\nForged line_V02_15.img");
    const ProgramRun run = Run({"--port", "7"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string log = ReadText(folder.Path() + "TarvikUpdaterLog.txt");
    for (const std::string& text : {run.out, run.err, log}) {
        EXPECT_FALSE(Contains(text, "\x1b")) << text;
        EXPECT_FALSE(HasLineStartingWith(text, "Forged line")) << text;
    }
    EXPECT_TRUE(Contains(log, "AB\\x1b[2J\\nForged line_V02_15.img")) << log;
}

// History fields with an escape sequence and a line end: the table shows them
// escaped, and no forged row.
TEST_F(SingleDeviceFault, AnEscapeSequenceInAHistoryFieldIsShownEscaped) {
    UpdateHistoryEntry entry;
    entry.started = "2026-12-17T04:12:33Z";
    entry.port = "COM5\x1b[2J";
    entry.device = "/dev/x\n2026-12-17T04:12:34Z  COM9 forged";
    entry.resultName = "UPDATE_OK";
    ASSERT_EQ(AppendHistory(folder.Path() + kHistory, entry), 0);
    const ProgramRun run = Run({"--history", "--log", folder.Path() + "TarvikUpdaterLog.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Contains(run.out, "\x1b")) << run.out;
    EXPECT_FALSE(HasLineStartingWith(run.out, "2026-12-17T04:12:34Z")) << run.out;
    EXPECT_TRUE(Contains(run.out, "COM5\\x1b[2J")) << run.out;
    EXPECT_EQ(run.OutLines().size(), 3u) << run.out;
}

// What lies where the history should be, and what --history says of it.
struct HistoryKind {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* said;
    friend void PrintTo(const HistoryKind& kind, std::ostream* out) { *out << kind.name; }
};

class HistoryNotAPlainFile : public SingleDeviceFault,
                             public testing::WithParamInterface<HistoryKind> {};

// --history never blocks (a FIFO without a writer) and never reads through a
// link, and says what lies there.
TEST_P(HistoryNotAPlainFile, IsRefusedWithWhatItIs) {
    GetParam().make(folder.Path() + kHistory);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = Run({"--history", "--log", folder.Path() + "TarvikUpdaterLog.txt"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, std::string("is not read: ") + GetParam().said)) << run.err;
    EXPECT_FALSE(Contains(run.out, "No update is recorded")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HistoryNotAPlainFile,
    testing::Values(
        HistoryKind{"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                    "a FIFO, not a plain file"},
        HistoryKind{"Folder",
                    [](const std::string& path) { std::filesystem::create_directory(path); },
                    "a folder, not a plain file"},
        HistoryKind{"Link",
                    [](const std::string& path) {
                        std::ofstream(path + ".real") << "{\"started\":\"x\",\"result\":0}\n";
                        std::filesystem::create_symlink(path + ".real", path);
                    },
                    "a link, not a plain file"}),
    [](const testing::TestParamInfo<HistoryKind>& info) { return info.param.name; });

// A full disk under the history: the record goes in whole or not at all, and
// its loss is said. The run has a file size limit that the history reaches
// first (SIGXFSZ ignored, so that a write past it fails as on a full disk).
TEST_F(SingleDeviceFault, AFullDiskLeavesNoHalfRecordAndSaysSo) {
    ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, {"--start-in-bios"})) << devsim.Error();
    ASSERT_TRUE(ports.Map(7, devsim.DevicePath()));
    WriteFirmware("AB_V02_15.img");
    UpdateHistoryEntry old;
    old.started = "2026-12-17T04:12:33Z";
    old.port = "COM7";
    old.resultName = "UPDATE_OK";
    const std::string path = folder.Path() + kHistory;
    // The history ends 100 bytes short of the limit, which no record fits into.
    constexpr size_t kLimit = 1 << 20;
    {
        std::string filler(HistoryLine(old) + "\n");
        std::ofstream file(path, std::ios::binary);
        size_t size = 0;
        while (size + filler.size() < kLimit - 100) {
            file << filler;
            size += filler.size();
        }
        file << std::string(kLimit - 100 - size - 1, ' ') << "\n";
    }
    const std::string before = ReadText(path);
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    const std::string command = "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(kLimit) +
                                " \"$0\" --program-dir \"$1\" --port 7 --yes";
    const ProgramRun run =
        RunProgram({"/bin/sh", "-c", command, TARVIK_CLI_PATH, folder.Path()}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadText(path), before) << "a half record stayed";
    EXPECT_TRUE(Contains(run.err, "could not take this run's record: File too large")) << run.err;
}

// A history whose last line lost its end (a program died while writing it):
// the next record starts on a line of its own.
TEST(HistoryAppend, ALastLineWithoutItsEndGetsOneFirst) {
    TempFolder folder;
    const std::string path = folder.Path() + kHistory;
    std::ofstream(path, std::ios::binary) << "{\"started\":\"a\",\"result\":0}";
    ASSERT_EQ(AppendLine(path, "{\"started\":\"b\",\"result\":0}"), 0);
    EXPECT_EQ(ReadText(path), "{\"started\":\"a\",\"result\":0}\n{\"started\":\"b\",\"result\":0}\n");
}

// The same full disk as a size limit in a process of its own: the record that
// does not fit is taken out again, whole.
TEST(HistoryAppend, ARecordThatDoesNotFitLeavesNothing) {
    TempFolder folder;
    const std::string path = folder.Path() + kHistory;
    std::ofstream(path, std::ios::binary) << "{\"started\":\"a\",\"result\":0}\n";
    const std::string before = ReadText(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size() + 10, before.size() + 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(AppendLine(path, std::string(100, 'x')) == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no EFBIG";
    EXPECT_EQ(ReadText(path), before);
}

}  // namespace
