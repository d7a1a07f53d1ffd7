// tarvik-cli with several devices in one run, against three simulated devices
// on three mapped ports: side by side, each with its own log and outcome, a
// summary, a retry line, and Ctrl-C reaching every device.
#include <signal.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/history_attempts.h"
#include "tests/support/json_line.h"
#include "update/update_history.h"

namespace {

constexpr int kPorts[] = {5, 6, 7};

// A version answer's bytes on the wire, as a frame line shows them.
std::string HexOf(const std::string& text) {
    return FormatHexDump(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<int>(text.size()));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class MultiDeviceTest : public testing::Test {
protected:
    void TearDown() override {
        for (DevsimProcess& device : devices) {
            device.Stop();
        }
    }

    // COM5 at 9600 with firmware V2.11, COM6 at 19200 with V2.12, COM7 in its
    // boot loader; `extra` adds options to one device.
    void StartDevices(const std::vector<std::vector<std::string>>& extra = {{}, {}, {}},
                      bool paced = false) {
        const std::vector<std::vector<std::string>> options = {
            {"--rate", "9600", "--firmware-version", "V2.11"},
            {"--rate", "19200", "--firmware-version", "V2.12"},
            {"--start-in-bios", "--bios-version", "B1.7"}};
        for (size_t index = 0; index < 3; ++index) {
            std::vector<std::string> all = options[index];
            all.insert(all.end(), {"--new-version", "V2.15"});
            if (paced) {
                all.push_back("--pace");
            }
            all.insert(all.end(), extra[index].begin(), extra[index].end());
            ASSERT_TRUE(devices[index].Start(DevsimProcess::Line::Pty, all))
                << devices[index].Error();
            ASSERT_TRUE(ports.Map(kPorts[index], devices[index].DevicePath()));
        }
    }

    void WriteFirmware(size_t imageSize) {
        image = PatternBytes(imageSize, 1);
        dsp = PatternBytes(640, 2);
        folder.Write("AB_V02_15.img", image);
        folder.Write("AB_DSP.dsp", dsp);
    }

    std::vector<std::string> Command(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> command = {TARVIK_CLI_PATH, "--port", "5", "--port", "6",
                                            "--port", "7", "--program-dir", folder.Path()};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    ProgramRun Run(const std::vector<std::string>& more = {}) {
        ChildOptions options;
        options.errPath = folder.Path() + "cli.err";
        return RunProgram(Command(more), options);
    }

    bool Flashed(size_t index) const {
        const std::vector<uint8_t> flash = devices[index].ReadFlashDump();
        return flash.size() == 0x100000 &&
               std::equal(image.begin(), image.end(), flash.begin() + 0x80000) &&
               std::equal(dsp.begin(), dsp.end(), flash.begin() + 0xC0000);
    }

    std::string Log(int port) const {
        return ReadText(folder.Path() + "TarvikUpdaterLog-COM" + std::to_string(port) +
                            ".txt");
    }

    TempFolder folder;
    PortMap ports;
    DevsimProcess devices[3];
    std::vector<uint8_t> image;
    std::vector<uint8_t> dsp;
};

TEST_F(MultiDeviceTest, UpdatesThreeDevicesEachWithItsOwnLogAndRecord) {
    StartDevices();
    WriteFirmware(4096);
    const ProgramRun run = Run();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (size_t index = 0; index < 3; ++index) {
        EXPECT_TRUE(Flashed(index)) << "COM" << kPorts[index];
    }

    // Each log holds its own device's frames only: the version answers of the
    // two firmware devices tell them apart.
    const std::string com5 = Log(5);
    const std::string com6 = Log(6);
    const std::string com7 = Log(7);
    EXPECT_TRUE(Contains(com5, "Detected baud rate: 9600"));
    EXPECT_TRUE(Contains(com5, HexOf("V2.11")));
    EXPECT_FALSE(Contains(com5, HexOf("V2.12")));
    EXPECT_TRUE(Contains(com6, "Detected baud rate: 19200"));
    EXPECT_TRUE(Contains(com6, HexOf("V2.12")));
    EXPECT_FALSE(Contains(com6, HexOf("V2.11")));
    EXPECT_TRUE(Contains(com7, "-> Bios is running"));
    EXPECT_TRUE(Contains(com7, HexOf("B1.7")));
    EXPECT_FALSE(Contains(com7, HexOf("V2.11")));
    EXPECT_FALSE(Contains(com7, HexOf("V2.12")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "TarvikUpdaterLog.txt"));

    // Plain lines name their device; the summary has a row per port.
    EXPECT_TRUE(Contains(run.out, "COM6: Baud rate: 19200"));
    EXPECT_TRUE(Contains(run.out, "COM7: The Tarvik is running the Bios!"));
    for (const char* row : {"COM5  ", "COM6  ", "COM7  "}) {
        bool found = false;
        for (const std::string& line : run.OutLines()) {
            found = found || (line.rfind(row, 0) == 0 &&
                              Contains(line, "Update operation successfully finished."));
        }
        EXPECT_TRUE(found) << row << "\n" << run.out;
    }
    EXPECT_TRUE(Contains(run.out, "COM5  " + ports.Path() + "/com5  2.11    2.15"));
    EXPECT_FALSE(Contains(run.out, "To retry"));

    // One history line per device, with the image's digest.
    const std::vector<UpdateHistoryEntry> history =
        HistoryAttempts(folder.Path() + kHistoryFileName);
    ASSERT_EQ(history.size(), 3u);
    std::set<std::string> recorded;
    for (const UpdateHistoryEntry& entry : history) {
        EXPECT_FALSE(entry.begun) << entry.port;
        EXPECT_EQ(entry.result, 0);
        EXPECT_EQ(entry.versionAfter, "2.15");
        EXPECT_EQ(entry.imageSize, image.size());
        EXPECT_EQ(entry.imageSha256.size(), 64u);
        recorded.insert(entry.port);
    }
    EXPECT_EQ(recorded, (std::set<std::string>{"COM5", "COM6", "COM7"}));

    const ProgramRun table = Run({"--history"});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.OutLines().size(), 5u) << table.out;
    EXPECT_TRUE(Contains(table.out, "0 UPDATE_OK"));
}

TEST_F(MultiDeviceTest, ADeviceThatRefusesABlockFailsAloneAndIsNamedForTheRetry) {
    StartDevices({{}, {"--nack", "3:17:3"}, {}});
    WriteFirmware(1024);
    const ProgramRun run = Run();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Flashed(0));
    EXPECT_FALSE(Flashed(1));
    EXPECT_TRUE(Flashed(2));
    EXPECT_TRUE(Contains(Log(6), "Failed to flash Tarvik firmware!"));
    EXPECT_TRUE(Contains(run.out, "COM6: Error while flashing the Tarvik firmware."));
    bool summaryRow = false;
    for (const std::string& line : run.OutLines()) {
        summaryRow = summaryRow || (line.rfind("COM6  ", 0) == 0 &&
                                    Contains(line, "Error while flashing the Tarvik firmware."));
    }
    EXPECT_TRUE(summaryRow) << run.out;
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "To retry the devices that failed:");
    EXPECT_TRUE(Contains(lines.back(), " --port 6")) << lines.back();
    EXPECT_FALSE(Contains(lines.back(), "--port 5")) << lines.back();
    EXPECT_FALSE(Contains(lines.back(), "--port 7")) << lines.back();

    // The same with --json: every line carries its device, and the summary's
    // lines name COM6 as the one to retry. The simulator of COM6 starts anew,
    // with its fault.
    devices[1].Stop();
    ASSERT_TRUE(devices[1].Start(DevsimProcess::Line::Pty,
                                 {"--rate", "19200", "--firmware-version", "V2.12", "--nack",
                                  "3:17:3"}))
        << devices[1].Error();
    ASSERT_TRUE(ports.Map(6, devices[1].DevicePath()));
    const ProgramRun json = Run({"--json"});
    EXPECT_EQ(json.status, 1) << json.out << json.err;
    std::string retry;
    for (const std::string& line : json.OutLines()) {
        const std::string device = JsonText(line, "device");
        const std::string notification = JsonText(line, "notification");
        if (notification == "RUN_SUMMARY") {
            retry = JsonText(line, "retry");
            EXPECT_TRUE(Contains(line, "\"failed\":[\"COM6\"]")) << line;
            continue;
        }
        EXPECT_FALSE(device.empty()) << line;
        if (notification == "DEVICE_SUMMARY") {
            EXPECT_EQ(JsonInt(line, "result"), device == "COM6" ? 14 : 0) << line;
        }
    }
    EXPECT_TRUE(Contains(retry, " --port 6")) << retry;
    EXPECT_FALSE(Contains(retry, "--port 5")) << retry;
}

// Ctrl-C while three devices take their blocks: each stops in order and says
// where it left its device, and running the same command again finishes all.
TEST_F(MultiDeviceTest, CtrlCStopsEveryDeviceAndARerunFinishesThem) {
    // The device in its boot loader skips the start and its wait: slow on its
    // first blocks (each acknowledged just within the updater's time-out), it
    // is still taking blocks when the other two are.
    std::vector<std::string> slowStart;
    for (int block = 0; block < 8; ++block) {
        slowStart.insert(slowStart.end(), {"--ack-delay-ms", "block:" + std::to_string(block) + ":400"});
    }
    StartDevices({{}, {}, slowStart}, true);
    WriteFirmware(32 * 1024);
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    ChildProcess cli;
    ASSERT_TRUE(cli.Start(Command(), options)) << cli.Error();
    std::set<std::string> transferring;
    std::string line;
    while (transferring.size() < 3 && cli.ReadLine(line, 60000)) {
        if (Contains(line, ": 10 % (")) {
            transferring.insert(line.substr(0, 4));
        }
    }
    ASSERT_EQ(transferring.size(), 3u) << cli.Output();
    ASSERT_EQ(kill(cli.Pid(), SIGINT), 0);
    EXPECT_EQ(cli.Finish(60000), 130) << cli.Output();
    const std::string out = cli.Output();
    for (const int port : kPorts) {
        const std::string name = "COM" + std::to_string(port);
        EXPECT_TRUE(Contains(out, name + ": Update operation interrupted.")) << out;
        EXPECT_TRUE(Contains(out, name + ": The Tarvik waits in its Bios")) << out;
        EXPECT_TRUE(Contains(out, name + ": Run tarvik-cli again to finish the update.")) << out;
        EXPECT_TRUE(Contains(Log(port), "Update interrupted")) << name;
    }

    const ProgramRun rerun = Run();
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    for (size_t index = 0; index < 3; ++index) {
        EXPECT_TRUE(Flashed(index)) << "COM" << kPorts[index];
    }
}

TEST_F(MultiDeviceTest, NamingADeviceTwiceIsAUsageError) {
    const ProgramRun run = Run({"--port", "6"});
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(Contains(run.err, "COM6 is named more than once"));
}

}  // namespace
