// tarvik-cli as scripts run it: exit codes, the wizard's texts, --json lines,
// and a whole update of the simulated device.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/json_line.h"
#include "tests/support/port_holder.h"

namespace {

using CliRun = ProgramRun;

// Each test gets its own TempFolder and DevsimProcess. TearDown stops the simulator after every
// test body, including one that ended on a failed ASSERT, so no simulated device outlives its
// test.
class CliTest : public testing::Test {
protected:
    // Stop can be called again here after a test has already stopped the simulator itself to read
    // its final state.
    void TearDown() override { devsim.Stop(); }

    // Runs tarvik-cli with stdin not a terminal, in the given locale, with
    // `environment` (NAME=value) added; `prefix` (a command that runs it as
    // another user) comes before it.
    CliRun Run(const std::vector<std::string>& args, const char* locale = "C",
               const std::vector<std::string>& environment = {},
               const std::vector<std::string>& prefix = {}) {
        // The prefix goes first so the child runs as, for example, "setpriv ... -- tarvik-cli
        // args". With an empty prefix the command is just the program path and args.
        std::vector<std::string> command = prefix;
        command.push_back(TARVIK_CLI_PATH);
        command.insert(command.end(), args.begin(), args.end());
        ChildOptions options;
        // The child's stderr is captured through a file in the test's own folder and comes back as
        // the run's err. Its stdout comes back as out.
        options.errPath = folder.Path() + "cli.err";
        options.locale = locale;
        options.environment = environment;
        return RunProgram(command, options);
    }

    // An ASSERT inside a void helper ends only this helper, not the test. A test whose simulator
    // did not start keeps going, and its later expectations fail with the error printed here.
    void StartDevice(const std::vector<std::string>& options) {
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
    }

    // These are the arguments most runs share: the simulator's device path, and the test folder as
    // the program directory. The images are written there, and the default log and history land
    // there.
    std::vector<std::string> Common() const {
        return {"--device", devsim.DevicePath(), "--program-dir", folder.Path()};
    }

    TempFolder folder;
    DevsimProcess devsim;
};

// A malformed command line gives 64 in each case: a zero port, a non-numeric port, the same port
// twice, a zero --jobs, and an unknown option. --help and --version succeed with 0.
TEST_F(CliTest, UsageErrorsHelpAndVersion) {
    EXPECT_EQ(Run({"--port", "0"}).status, 64);
    EXPECT_EQ(Run({"--port", "five"}).status, 64);
    EXPECT_EQ(Run({"--port", "3", "--port", "3"}).status, 64);
    EXPECT_EQ(Run({"--jobs", "0", "--port", "3", "--port", "4"}).status, 64);
    EXPECT_EQ(Run({"--bogus"}).status, 64);
    const CliRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--list-ports"), std::string::npos);
    const CliRun version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("2.0"), std::string::npos);
}

// A missing file is reported with status 2, first the image and then the DSP file. Both come
// before any connection is attempted.
TEST_F(CliTest, DiscoveryFailuresEndWithStatusTwoBeforeAnyConnection) {
    StartDevice({});
    const CliRun noImage = Run(Common());
    EXPECT_EQ(noImage.status, 2);
    EXPECT_NE(noImage.err.find("Cannot find the file with the Tarvik firmware!"),
              std::string::npos);

    // With the image present, the missing DSP file is the next stop. Its message names --yes, the
    // option the later tests use to go on without that file.
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    const CliRun noDsp = Run(Common());
    EXPECT_EQ(noDsp.status, 2);
    EXPECT_NE(noDsp.err.find("Cannot find the file with the DSP firmware!"), std::string::npos);
    EXPECT_NE(noDsp.err.find("--yes"), std::string::npos);
    // An empty message list shows that discovery failed before a single frame reached the
    // simulator.
    EXPECT_TRUE(devsim.ReceivedMessages().empty());
}

// At 4800 baud, detection has to step through several rates before the device answers. The English
// lines are compared exactly, and the German ones by substring.
TEST_F(CliTest, CheckShowsTheWizardsTextsInTheLocalesLanguage) {
    StartDevice({"--rate", "4800"});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    folder.Write("AB.dsp", PatternBytes(64, 2));

    // The immediately invoked lambda builds the argument list inside the call expression.
    const CliRun english = Run([&] {
        auto args = Common();
        args.push_back("--check");
        return args;
    }());
    EXPECT_EQ(english.status, 0) << english.err;
    const std::vector<std::string> lines = english.OutLines();
    ASSERT_GE(lines.size(), 6u) << english.out;
    EXPECT_EQ(lines[0], "Detecting baud rate...");
    // The device is called by the path it was given.
    EXPECT_EQ(lines[1], "Established connection to Tarvik via " + devsim.DevicePath() + ".");
    EXPECT_EQ(lines[2], "Baud rate: 4800");
    // Two spaces follow the colon, so "Current firmware version:  " has 27 characters, as many as
    // "Firmware version to flash: ". This puts 2.14 and 2.15 in the same column.
    EXPECT_EQ(lines[3], "Current firmware version:  2.14");
    EXPECT_EQ(lines[4], "Firmware version to flash: 2.15 (AB_V02_15.img)");
    // Without --log, the log goes to the program directory passed as --program-dir.
    EXPECT_EQ(lines[5], "Log: " + folder.Path() + "TarvikUpdaterLog.txt");

    const CliRun german = Run(
        [&] {
            auto args = Common();
            args.push_back("--check");
            return args;
        }(),
        "de_DE.UTF-8");
    EXPECT_EQ(german.status, 0);
    EXPECT_NE(german.out.find("Automatische Erkennung der Baudrate..."), std::string::npos);
    EXPECT_NE(german.out.find("Baudrate: 4800"), std::string::npos);
}

// Several images: the first by name is used, whatever the directory's order,
// and the others are named before the check starts.
TEST_F(CliTest, SeveralImagesAreChosenByNameAndTheOthersNamed) {
    // The images are written in the order 16, 14, 15. Choosing by name must still yield
    // AB_V02_14.img.
    StartDevice({});
    for (const char* name : {"AB_V02_16.img", "AB_V02_14.img", "AB_V02_15.img"}) {
        folder.Write(name, PatternBytes(64, 1));
    }
    auto args = Common();
    // --yes is needed because no DSP file is written here.
    args.insert(args.end(), {"--yes", "--check"});
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0],
              "Using AB_V02_14.img, the first by name; also present: AB_V02_15.img, AB_V02_16.img");
    EXPECT_EQ(lines[1], "Detecting baud rate...");
    // The extra "Using ..." line moves every later line down by one, so the version line is
    // lines[5] here, not lines[4] as in the check test.
    EXPECT_EQ(lines[5], "Firmware version to flash: 2.14 (AB_V02_14.img)");
}

// A file that cannot be flashed ends the run with the part's result and the
// reason, before the device hears a single byte.
TEST_F(CliTest, ARefusedFileSaysWhyAndSendsNothing) {
    StartDevice({});
    // An empty image file is refused with status 10, and the reason names the full path of the
    // file.
    folder.Write("AB_V02_15.img", {});
    auto args = Common();
    args.push_back("--yes");
    const CliRun run = Run(args, "de_DE.UTF-8");
    EXPECT_EQ(run.status, 10) << run.err;
    EXPECT_NE(run.out.find("Updatevorgang fehlgeschlagen!\nTarvik-Firmwaredatei konnte nicht "
                           "geöffnet werden.\nDie Datei " +
                           folder.Path() + "AB_V02_15.img ist leer.\n"),
              std::string::npos)
        << run.out;
    // No "Baudrate" text means detection never started: the refusal came before the connection
    // check.
    EXPECT_EQ(run.out.find("Baudrate"), std::string::npos) << "no connection check";
    // The simulator is stopped before its byte count is read, so the count comes from a finished
    // run.
    EXPECT_EQ(devsim.Stop(), 0);
    EXPECT_EQ(devsim.BytesReceived(), 0);
}

// The new firmware does not run: exit status 20, said plainly, and the boot
// loader's version is not shown as the firmware's.
TEST_F(CliTest, BackInTheBootLoaderSaysWhatToDo) {
    // The simulator starts in its boot loader and comes back into it after flashing, so the update
    // ends with status 20.
    StartDevice({"--start-in-bios", "--return-in-bios"});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    auto args = Common();
    args.push_back("--yes");
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 20) << run.err;
    EXPECT_NE(run.out.find("Update operation failed!\nThe Tarvik came back in its Bios after the "
                           "flash programming.\nThe new firmware is not running. Switch the "
                           "Tarvik off and on again, then run the update again.\n"),
              std::string::npos)
        << run.out;
    // B1.3 is the boot loader version the simulator reports by default (see the Bios detection
    // case), and it must not appear as the firmware version.
    EXPECT_EQ(run.out.find("Current firmware version: B1.3"), std::string::npos) << run.out;
}

TEST_F(CliTest, NoDeviceEndsWithStatusOne) {
    // --silent makes the simulator answer nothing, so the run ends with status 1.
    StartDevice({"--silent"});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    auto args = Common();
    args.insert(args.end(), {"--yes", "--json"});
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[1].find("\"outcomeName\":\"CONNECT_FAILED\""), std::string::npos) << lines[1];
    // The reported rate is 9600 even though all seven rates were tried, the same as the
    // controller's Silent detection case.
    EXPECT_NE(lines[1].find("\"baudRate\":9600"), std::string::npos);
    // The port opened; only the device was silent.
    EXPECT_EQ(lines[1].find("\"portError"), std::string::npos) << lines[1];
    // The result: nothing changed, no update was recorded.
    EXPECT_EQ(JsonText(lines[2], "notification"), "DEVICE_RESULT");
    EXPECT_EQ(JsonText(lines[2], "resultName"), "CONNECT_FAILED");
    EXPECT_EQ(JsonInt(lines[2], "exitStatus"), 1);
    EXPECT_NE(lines[2].find("\"changed\":false"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("\"history\""), std::string::npos) << lines[2];
}

// A port that cannot be opened ends the check as "no device found", with one
// more line that says why, in the locale's language.
TEST_F(CliTest, FailedCheckSaysWhyThePortCouldNotBeOpened) {
    // The image is written first so that the run passes discovery and fails only at the port.
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    std::string mapFolder;
    CliRun missing;
    {
        // PortMap maps COM5 to a path that does not exist. Its folder is saved inside this scope
        // because the map is gone after it, and the expected message names that folder.
        const PortMap ports;
        ASSERT_TRUE(ports.Map(5, folder.Path() + "gone"));
        mapFolder = ports.Path();
        // The port is given as --port 5, not --device, so the COM name is resolved through the
        // map.
        missing = Run({"--port", "5", "--program-dir", folder.Path(), "--yes", "--check"});
    }
    EXPECT_EQ(missing.status, 1) << missing.err;
    // The run never reached a device: no log is begun, and none is named.
    const std::vector<std::string> lines = missing.OutLines();
    ASSERT_EQ(lines.size(), 4u) << missing.out;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "TarvikUpdaterLog.txt"));
    EXPECT_EQ(lines[1], "Could not connect to Tarvik!");
    EXPECT_EQ(lines[2], "Could not detect baud rate.");
    // A port that cannot be opened is reported as "COMn (folder/comn): reason".
    EXPECT_EQ(lines[3], "COM5 (" + mapFolder + "/com5): no such device");

    StartDevice({});
    // PortHolder keeps the simulator's slave side open while tarvik-cli runs, so the port is
    // reported as taken by another program. Release comes after the run and before the
    // expectations.
    PortHolder held(devsim.SlavePath());
    ASSERT_TRUE(held.Holds()) << held.Error();
    auto args = Common();
    args.insert(args.end(), {"--yes", "--check"});
    const CliRun inUse = Run(args, "de_DE.UTF-8");
    held.Release();
    EXPECT_EQ(inUse.status, 1) << inUse.err;
    EXPECT_NE(inUse.out.find("Baudrate konnte nicht ermittelt werden.\n" + devsim.DevicePath() +
                             ": von einem anderen Programm belegt\n"),
              std::string::npos)
        << inUse.out;
    EXPECT_TRUE(devsim.ReceivedMessages().empty());
}

TEST_F(CliTest, FailedUpdateEndsWithItsResultCode) {
    // The simulator refuses a block, so the update fails with status 14. The failure text is
    // followed by the block error's own line, "Bit 7 still inverted."
    StartDevice({"--start-in-bios", "--nack", "0:16:3"});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    auto args = Common();
    args.push_back("--yes");
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 14);
    EXPECT_NE(run.out.find("Update operation failed!\nError while flashing the Tarvik firmware.\n"
                           "Bit 7 still inverted.\n"),
              std::string::npos)
        << run.out;
}

// Without a DSP file and with --yes: flash part 2 is neither erased nor
// written, and the image lands at 0x80000 byte for byte.
TEST_F(CliTest, JsonUpdateWithoutDspFirmwareWritesTheImageOnly) {
    // The image is 5*64+7 = 327 bytes, which makes five full 64-byte blocks and one of 7, six in
    // all. That is why six WM_PROGRESS_STEP lines are expected below.
    StartDevice({"--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(5 * 64 + 7, 4);
    folder.Write("AB_V02_15.img", image);
    const std::string log = folder.Path() + "device-7.log";
    auto args = Common();
    args.insert(args.end(), {"--yes", "--json", "--log", log});

    const CliRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_FALSE(lines.empty());
    // Every stdout line must be one JSON object on its own, with no plain text mixed in.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("\"notification\":\"CONNECT_STARTED\""), std::string::npos);
    // The second-to-last line is WM_UPDATE_DONE, and the last is the DEVICE_RESULT summary.
    const std::string& done = lines[lines.size() - 2];
    EXPECT_NE(done.find("\"notification\":\"WM_UPDATE_DONE\""), std::string::npos);
    EXPECT_NE(done.find("\"result\":0"), std::string::npos);
    EXPECT_NE(done.find("\"currentVersion\":\"2.15\""), std::string::npos);
    EXPECT_NE(done.find("\"logFile\":\"" + log + "\""), std::string::npos);
    // The last line says how the device ended, for programs that act on it.
    EXPECT_NE(lines.back().find("\"notification\":\"DEVICE_RESULT\""), std::string::npos);
    EXPECT_NE(lines.back().find("\"changed\":true"), std::string::npos);
    EXPECT_NE(lines.back().find("\"resultName\":\"UPDATE_OK\""), std::string::npos);
    EXPECT_NE(lines.back().find("\"versionAfter\":\"2.15\""), std::string::npos);
    int steps = 0;
    for (const std::string& line : lines) {
        steps += line.find("\"WM_PROGRESS_STEP\"") != std::string::npos ? 1 : 0;
        // No line may carry "step":2, the part step that the controller test shows for the DSP
        // firmware.
        EXPECT_EQ(line.find("\"step\":2"), std::string::npos) << line;
    }
    EXPECT_EQ(steps, 6);

    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    ASSERT_GE(flash.size(), 0x80000 + image.size());
    // The image must sit byte for byte at 0x80000, the address the controller tests call
    // kFlashBase.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x80000));
    for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
        // Bytes 0 to 3 are the 2D 03 52 53 header and byte 4 is the command. For 0x51 (erase),
        // byte 5 is the part. For 0x50 (data block), byte 5 is the segment's high byte, and 0xC0
        // and up is the DSP's segment C000.
        const bool erasePart2 = m.message.size() == 6 && m.message[4] == 0x51 && m.message[5] == 2;
        const bool dspBlock = m.message.size() > 5 && m.message[4] == 0x50 && m.message[5] >= 0xC0;
        EXPECT_FALSE(erasePart2 || dspBlock);
    }
    std::ifstream written(log);
    std::string first;
    std::getline(written, first);
    // The file named with --log gets the whole log, starting with the first detection line.
    EXPECT_EQ(first, "Detecting baud rate...");
}

// --skip-current leaves a device that runs the image's version alone: the
// check is all it hears, the run says so in the locale's language, and the
// history and the last JSON line record that nothing changed.
struct AlreadyCurrentCase {
    // name labels the test instance, locale is the child's locale, json adds --json, and said is
    // the text expected somewhere in stdout.
    const char* name;
    const char* locale;
    bool json;
    const char* said;
};

// Named in test output by its name, not its bytes.
void PrintTo(const AlreadyCurrentCase& value, std::ostream* out) {
    *out << value.name;
}

// The fixture is reused as is, and only the case parameter is added.
class AlreadyCurrentTest : public CliTest,
                           public testing::WithParamInterface<AlreadyCurrentCase> {};

TEST_P(AlreadyCurrentTest, NothingButTheCheckReachesTheDevice) {
    // The simulator reports V2.15, the same version as the image name AB_V02_15, so --skip-current
    // should stop after the check.
    StartDevice({"--firmware-version", "V2.15"});
    folder.Write("AB_V02_15.img", PatternBytes(3 * 64, 5));
    auto args = Common();
    args.insert(args.end(), {"--yes", "--skip-current"});
    if (GetParam().json) {
        args.push_back("--json");
    }
    const CliRun run = Run(args, GetParam().locale);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(GetParam().said), std::string::npos) << run.out;

    devsim.Stop();
    for (const DevsimReceivedMessage& m : devsim.ReceivedMessages()) {
        // Each message has at least five bytes, so its command byte at index 4 exists. The three
        // checks rule out every command that would start changing the device.
        ASSERT_GE(m.message.size(), 5u);
        EXPECT_NE(m.message[4], 0xEF) << "start-update command sent";
        EXPECT_NE(m.message[4], 0x51) << "erase sent";
        EXPECT_NE(m.message[4], 0x50) << "data block sent";
    }
    // The history holds one JSON line per run, and this run is its only line. The SHA-256 field is
    // 64 characters, 32 bytes in hex.
    const std::vector<std::string> history = folder.Lines("TarvikUpdaterHistory.jsonl");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(JsonText(history[0], "resultName"), "ALREADY_CURRENT");
    EXPECT_EQ(JsonInt(history[0], "result"), 0);
    EXPECT_NE(history[0].find("\"changed\":false"), std::string::npos) << history[0];
    EXPECT_EQ(JsonText(history[0], "image"), "AB_V02_15.img");
    EXPECT_EQ(JsonText(history[0], "versionAfter"), "2.15");
    EXPECT_EQ(JsonText(history[0], "imageSha256").size(), 64u);
    if (GetParam().json) {
        const std::vector<std::string> lines = run.OutLines();
        ASSERT_FALSE(lines.empty());
        const std::string& last = lines.back();
        EXPECT_EQ(JsonText(last, "notification"), "DEVICE_RESULT");
        EXPECT_NE(last.find("\"changed\":false"), std::string::npos) << last;
        EXPECT_NE(last.find("\"current\":true"), std::string::npos) << last;
        EXPECT_EQ(JsonText(last, "resultName"), "ALREADY_CURRENT");
        EXPECT_EQ(JsonText(last, "historyFile"), folder.Path() + "TarvikUpdaterHistory.jsonl");
        EXPECT_NE(last.find("\"history\":{"), std::string::npos) << last;
    }
}

// The name generator labels each instance by its case, for example
// Languages/AlreadyCurrentTest.NothingButTheCheckReachesTheDevice/German.
INSTANTIATE_TEST_SUITE_P(
    Languages, AlreadyCurrentTest,
    testing::Values(AlreadyCurrentCase{"English", "C", false,
                                       "Already current: the Tarvik runs "
                                       "version 2.15"},
                    AlreadyCurrentCase{"German", "de_DE.UTF-8", false,
                                       "Bereits aktuell: der Tarvik hat die Version 2.15"},
                    AlreadyCurrentCase{"Json", "C", true, "\"notification\":\"ALREADY_CURRENT\""}),
    [](const testing::TestParamInfo<AlreadyCurrentCase>& info) { return info.param.name; });

// An older version, or the boot loader answering, is updated as without the
// option; the last JSON line says the device changed.
TEST_F(CliTest, SkipCurrentStillUpdatesADeviceInItsBootLoader) {
    // The device answers from its boot loader, so its version is not the image's, and
    // --skip-current still lets the update run to UPDATE_OK.
    StartDevice({"--start-in-bios", "--new-version", "V2.15"});
    const std::vector<uint8_t> image = PatternBytes(2 * 64, 6);
    folder.Write("AB_V02_15.img", image);
    auto args = Common();
    args.insert(args.end(), {"--yes", "--skip-current", "--json"});
    const CliRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"changed\":true"), std::string::npos) << lines.back();
    EXPECT_EQ(JsonText(lines.back(), "resultName"), "UPDATE_OK");
    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    ASSERT_GE(flash.size(), 0x80000 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x80000));
}

// The wizard's hint names its Next button; tarvik-cli names itself.
TEST_F(CliTest, TheBootLoaderHintSaysToRunTarvikCliAgain) {
    // This is only a check against a device in its boot loader, which is enough to make the hint
    // appear.
    StartDevice({"--start-in-bios"});
    folder.Write("AB_V02_15.img", PatternBytes(64, 1));
    auto args = Common();
    args.insert(args.end(), {"--yes", "--check"});
    const CliRun english = Run(args);
    EXPECT_EQ(english.status, 0) << english.err;
    EXPECT_NE(english.out.find("The Tarvik is running the Bios!\nYou can restart the update "
                               "operation by running tarvik-cli again.\n"),
              std::string::npos)
        << english.out;
    const CliRun german = Run(args, "de_DE.UTF-8");
    EXPECT_NE(german.out.find("Der Updatevorgang kann durch erneuten Aufruf von tarvik-cli neu "
                              "gestartet werden.\n"),
              std::string::npos)
        << german.out;
    // Neither the English nor the German Next button label may leak into the command-line text.
    for (const CliRun* run : {&english, &german}) {
        EXPECT_EQ(run->out.find("Next >"), std::string::npos) << run->out;
        EXPECT_EQ(run->out.find("Weiter >"), std::string::npos) << run->out;
    }
}

// A log that cannot be written is said once, on stderr, with the reason, and
// so is the record the history beside it cannot take; the update goes on, and no "Log:" line names a file that holds nothing.
TEST_F(CliTest, ALogThatCannotBeWrittenIsSaidOnceAndNotAnnounced) {
    // The same image is flashed in both rounds of the loop; only the log path changes.
    StartDevice({"--start-in-bios"});
    const std::vector<uint8_t> image = PatternBytes(3 * 64, 8);
    folder.Write("AB_V02_15.img", image);
    // There are two kinds of unusable log: a path in a folder that does not exist (ENOENT), and
    // /dev/full, a device rather than a plain file.
    for (const std::string& log : {folder.Path() + "missing/log.txt", std::string("/dev/full")}) {
        auto args = Common();
        args.insert(args.end(), {"--yes", "--log", log});
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Update operation successfully finished."), std::string::npos);
        EXPECT_EQ(run.out.find("Log:"), std::string::npos) << run.out;
        // A device is no log file: it is neither written nor moved.
        const std::string said =
            log == "/dev/full"
                ? "The log file /dev/full is not written: it is a link, a folder, a device or a "
                  "second name of another file, not a plain file of its own."
                : "The log file " + log +
                      " cannot be written: " + std::system_category().message(ENOENT);
        // The update's record beside the log is lost too, and that is said.
        const std::string lost =
            log == "/dev/full"
                ? "The update history /dev/full could not take this run's record: not a plain "
                  "file"
                : "The update history " + folder.Path() +
                      "missing/TarvikUpdaterHistory.jsonl could not take this run's record: " +
                      std::system_category().message(ENOENT);
        // stderr holds exactly these two lines, each once, both prefixed "tarvik-cli: ". The
        // ENOENT text comes from the platform's own message, so it is not written into the test.
        EXPECT_EQ(run.err, "tarvik-cli: " + said + "\ntarvik-cli: " + lost + "\n");
    }
    // Both runs wrote the same image, so the dump after the loop must still hold it at 0x80000.
    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    ASSERT_GE(flash.size(), 0x80000 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x80000));
}

// An installed program's folder is not its user's to write: the log then goes
// to the user's state folder, and the run says so. Root writes anywhere, so
// then the program runs as the unprivileged user nobody.
TEST_F(CliTest, TheLogGoesToTheStateFolderWhenTheProgramFolderCannotBeWritten) {
    // The prefix stays empty unless the test runs as root.
    std::vector<std::string> user;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "running as root without setpriv: no way to run as another user";
        }
        // 65534 is used as both the user and group id for nobody. --clear-groups drops the
        // supplementary groups root would otherwise pass on.
        user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    StartDevice({"--rate", "4800"});
    // The device is made readable and writable by all, so an unprivileged user can still open it.
    ASSERT_EQ(chmod(devsim.SlavePath().c_str(), 0666), 0);
    const std::string program = folder.Path() + "program/";
    const std::string state = folder.Path() + "state";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(state);
    {
        std::ofstream image(program + "AB_V02_15.img", std::ios::binary);
        image << std::string(64, '\x5A');
    }
    // Mode 0755 lets nobody enter the test folder, 0555 makes the program folder read-only, and
    // 0777 lets nobody create the state folder's subfolder.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(program.c_str(), 0555), 0);
    ASSERT_EQ(chmod(state.c_str(), 0777), 0);

    const CliRun run = Run({"--device", devsim.SlavePath(), "--program-dir", program, "--yes",
                            "--check"},
                           "C", {"XDG_STATE_HOME=" + state}, user);
    // Write permission is restored right after the run, before any ASSERT can end the test, so the
    // folder's contents stay removable.
    chmod(program.c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.err;
    // The log path is XDG_STATE_HOME followed by /TarvikUpdater/, since the program folder cannot
    // take it.
    const std::string log = state + "/TarvikUpdater/TarvikUpdaterLog.txt";
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(lines.back(), "Log: " + log);
    // rfind with position 0 is a starts-with test: the log begins with the first detection line.
    EXPECT_EQ(ReadText(log).rfind("Detecting baud rate...\n", 0), 0u) << ReadText(log);
    EXPECT_FALSE(std::filesystem::exists(program + "TarvikUpdaterLog.txt"));
}

TEST_F(CliTest, HelpNamesTheExitStatusesOfAnInterruption) {
    const CliRun help = Run({"--help"});
    EXPECT_NE(help.out.find("130 stopped by SIGINT (Ctrl-C), 143 by SIGTERM"), std::string::npos)
        << help.out;
}

TEST_F(CliTest, ListPortsShowsAMappedDevice) {
    StartDevice({});
    // --list-ports reports com12 in the folder named by TARVIK_DOSDEVICES as COM12, the same
    // lower-case comN form that the PortMap test shows.
    std::filesystem::create_symlink(devsim.DevicePath(), folder.Path() + "com12");
    const CliRun run = Run({"--list-ports"}, "C", {"TARVIK_DOSDEVICES=" + folder.Path()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("COM12"), std::string::npos) << run.out;
}

}  // namespace
