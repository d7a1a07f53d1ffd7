/*
 * Tests the parts used to run many devices at once: per-device log names, shell quoting, a text
 * table aligned by characters, and DeviceProgress. DeviceProgress is driven in a fixed order: it
 * is built with a target, a device path and a language, then given Started with a time in ms, Take
 * for each line the device's run prints, and Ended with the exit status and the time. Take accepts
 * JSON notifications or plain text and returns the lines to show. After Ended, it reports whether
 * the device succeeded, the advice for it, and a summary row of port, device, current version,
 * version to flash, status text and duration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/device_progress.h"
#include "cli/device_target.h"
#include "cli/text_table.h"

namespace {

struct LogNameCase {
    DeviceTarget target;
    const char* log;
    const char* expected;
};

class DeviceLogPathTest : public ::testing::TestWithParam<LogNameCase> {};

// The device's name goes between the log's stem and its extension, or at the end when the log has
// no extension.
TEST_P(DeviceLogPathTest, NamesTheDeviceBeforeTheExtension) {
    EXPECT_EQ(DeviceLogPath(GetParam().log, GetParam().target), GetParam().expected);
}

// A port number alone gives -COMn. A path has its leading separators dropped, each run of other
// characters turned into one '-', and a hex suffix added. "tty.usb_1", which needs no change,
// keeps no suffix, and "///", with nothing readable left, becomes "device" plus a suffix.
INSTANTIATE_TEST_SUITE_P(
    Targets, DeviceLogPathTest,
    ::testing::Values(
        LogNameCase{{5, ""}, "/opt/t/TarvikUpdaterLog.txt", "/opt/t/TarvikUpdaterLog-COM5.txt"},
        LogNameCase{{0, "/dev/pts/3"}, "/opt/t/TarvikUpdaterLog.txt",
                    "/opt/t/TarvikUpdaterLog-dev-pts-3-0a8aee5b.txt"},
        LogNameCase{{0, "rfc2217://site-b:4001"}, "run.log", "run-rfc2217-site-b-4001-2f52d7c6.log"},
        LogNameCase{{0, "/dev/serial/by-id/usb-FTDI_A1 (x)"}, "/l/plain",
                    "/l/plain-dev-serial-by-id-usb-FTDI_A1-x-4e2c4e09"},
        LogNameCase{{0, "///"}, "a.txt", "a-device-732c4e97.txt"},
        LogNameCase{{0, "tty.usb_1"}, "a.txt", "a-tty.usb_1.txt"}),
    [](const ::testing::TestParamInfo<LogNameCase>& info) {
        // Named by index, since the targets hold characters a test name cannot.
        return "Case" + std::to_string(info.index);
    });

// Devices whose names differ only where a file name cannot follow them, and
// a device named like the readable part of another's name, each keep a log
// of their own.
TEST(DeviceLogNameTest, NoTwoDevicesShareALogName) {
    // The first six differ only in separators or leading slashes. The last three name COM5 by port
    // number, by name and inside a path.
    const std::vector<DeviceTarget> targets = {
        {0, "/x/a/b"}, {0, "/x/a-b"}, {0, "/x/a b"}, {0, "x-a-b"}, {0, "x/a/b"},
        {0, "xab"},    {5, ""},       {0, "COM5"},  {0, "/dev/COM5"}};
    std::vector<std::string> names;
    for (const DeviceTarget& target : targets) {
        names.push_back(DeviceLogPath("/l/TarvikUpdaterLog.txt", target));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) {
            // Pairs with the same Name() count as one device and may share a log; every other pair
            // must not.
            if (targets[i].Name() != targets[j].Name()) {
                EXPECT_NE(names[i], names[j]) << targets[i].Name() << " / " << targets[j].Name();
            }
        }
    }
    // Port 5 and the name "COM5" are one device, so they must share a log.
    EXPECT_EQ(names[6], names[7]) << "COM5 given either way is one device";
}

// Only words a shell would split or expand are quoted. A single quote inside becomes '\'': the
// quote is closed, an escaped quote follows, and the quote is reopened.
TEST(ShellQuotedTest, QuotesOnlyWhatAShellWouldSplitOrExpand) {
    EXPECT_EQ(ShellQuoted("--port"), "--port");
    EXPECT_EQ(ShellQuoted("rfc2217://h:4001"), "rfc2217://h:4001");
    EXPECT_EQ(ShellQuoted("/tmp/a b"), "'/tmp/a b'");
    EXPECT_EQ(ShellQuoted("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuoted("$HOME"), "'$HOME'");
    // An empty word still needs '' to stay an argument.
    EXPECT_EQ(ShellQuoted(""), "''");
}

// "Gerät" is five characters but six bytes. Columns are padded by characters to their widest cell
// plus two: 5+2, 6+2 and 20, so the rule is 7 + 8 + 20 = 35 dashes.
TEST(TextTableTest, ColumnsLineUpByCharactersNotBytes) {
    TextTable table("Port|Gerät|Ergebnis");
    table.AddRow({"COM5", "/dev/ä", "ok"});
    table.AddRow({"COM12", "x", "Fehler beim Flashen."});
    const std::string text = table.Text();
    EXPECT_EQ(text,
              "Port   Gerät   Ergebnis\n"
              "-----------------------------------\n"
              "COM5   /dev/ä  ok\n"
              "COM12  x       Fehler beim Flashen.\n");
}

// A device's run as its --json lines tell it, and what the summary makes of it.
TEST(DeviceProgressTest, FollowsARunToItsSummaryRow) {
    DeviceProgress device({6, ""}, "/dev/ttyS5", "en");
    device.Started(1000);
    device.Take(R"({"notification":"CONNECT_STARTED","stringId":200,"text":"Detecting..."})");
    device.Take(R"({"notification":"WM_CONNECT_DONE","value":32770,"outcome":1,)"
                R"("outcomeName":"CONNECT_FIRMWARE","status":"Found","detail":"","port":6,)"
                R"("currentVersion":"2.14","versionToFlash":"2.15","logFile":"/l/L-COM6.txt"})");
    // WM_PROGRESS_RANGE gives the block count and shows nothing; the step's block 4 of 8 gives 50
    // %.
    device.Take(R"({"notification":"WM_PROGRESS_RANGE","value":32771,"blocks":8})");
    const std::vector<std::string> lines =
        device.Take(R"({"notification":"WM_PROGRESS_STEP","value":32772,"block":4,"blocks":8})");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "50 % (4/8)");
    // Elapsed time is 3000 − 1000 ms, shown as 0:02. Narrowed to a width of 24, the status shrinks
    // to its first letter.
    EXPECT_EQ(device.StatusLine(3000, 5, 79), "COM6   Found  4/8  50 %  0:02");
    EXPECT_EQ(device.StatusLine(3000, 4, 24), "COM6  F  4/8  50 %  0:02");
    device.Take(R"({"notification":"WM_UPDATE_DONE","value":32774,"result":0,)"
                R"("resultName":"UPDATE_OK","status":"Done.","detail":"","currentVersion":"2.15"})");
    // 66000 − 1000 ms is 65 s, shown as 1:05 in the summary row.
    device.Ended(0, 66000);
    EXPECT_TRUE(device.Succeeded());
    EXPECT_EQ(device.LogFile(), "/l/L-COM6.txt");
    EXPECT_EQ(device.SummaryRow(),
              (std::vector<std::string>{"COM6", "/dev/ttyS5", "2.14", "2.15", "Done.", "1:05"}));
}

// A device's run that found its log held by another run names the file of
// its own at once, so that a run that ends without a result is recorded with it.
TEST(DeviceProgressTest, ALogMovedByTheDevicesRunIsTheOneNamed) {
    // A LOG_MOVED line replaces the log file the device reports with the one its run actually
    // writes, and shows the line's text.
    DeviceProgress device({5, ""}, "/dev/ttyS4", "en");
    device.Started(0);
    const std::vector<std::string> lines = device.Take(
        R"({"notification":"LOG_MOVED","logFile":"/l/L-COM5.2.txt",)"
        R"("requestedLogFile":"/l/L-COM5.txt","text":"The log file /l/L-COM5.txt belongs to )"
        R"(another run that is still going; this run's log is /l/L-COM5.2.txt."})");
    EXPECT_EQ(lines, std::vector<std::string>{"The log file /l/L-COM5.txt belongs to another run "
                                              "that is still going; this run's log is "
                                              "/l/L-COM5.2.txt."});
    EXPECT_EQ(device.LogFile(), "/l/L-COM5.2.txt");
    // Exit status 137 without WM_UPDATE_DONE ends without a result, and the moved log is still the
    // one named.
    device.Ended(137, 10);
    EXPECT_TRUE(device.EndedWithoutResult());
    EXPECT_EQ(device.LogFile(), "/l/L-COM5.2.txt");
}

// --skip-current: a device left alone has its result, and so needs no record
// of a run that ended without one.
TEST(DeviceProgressTest, AnAlreadyCurrentDeviceSucceedsWithItsVersion) {
    DeviceProgress device({5, ""}, "/dev/ttyS4", "en");
    device.Started(0);
    device.Take(R"({"notification":"WM_CONNECT_DONE","value":32769,"outcome":2,)"
                R"("outcomeName":"CONNECT_FIRMWARE","status":"Found","detail":"","port":5,)"
                R"j("currentVersion":"2.15","versionToFlash":"2.15 (A_V02_15.img)"})j");
    const std::vector<std::string> lines =
        device.Take(R"({"notification":"ALREADY_CURRENT","text":"Already current.",)"
                    R"j("currentVersion":"2.15","versionToFlash":"2.15 (A_V02_15.img)"})j");
    EXPECT_EQ(lines, (std::vector<std::string>{"Already current."}));
    // DEVICE_RESULT with changed false counts as the run's result, so the run succeeds even though
    // no update ran.
    device.Take(R"({"notification":"DEVICE_RESULT","changed":false,)"
                R"("resultName":"ALREADY_CURRENT"})");
    // 900 ms shows as 0:00.
    device.Ended(0, 900);
    EXPECT_TRUE(device.Succeeded());
    EXPECT_FALSE(device.EndedWithoutResult());
    EXPECT_EQ(device.SummaryRow(), (std::vector<std::string>{"COM5", "/dev/ttyS4", "2.15", "2.15",
                                                             "Already current.", "0:00"}));
}

TEST(DeviceProgressTest, ARunThatEndsWithoutAResultSaysItsLastWordsOrItsExitStatus) {
    DeviceProgress device({0, "/dev/nothing"}, "/dev/nothing", "en");
    device.Started(0);
    // A plain line that is no JSON is shown as it came and kept as the run's last words, which
    // fill the status cell after a failure.
    EXPECT_EQ(device.Take("tarvik-cli: /dev/nothing: no such device"),
              (std::vector<std::string>{"tarvik-cli: /dev/nothing: no such device"}));
    device.Ended(1, 10);
    EXPECT_FALSE(device.Succeeded());
    EXPECT_EQ(device.SummaryRow()[4], "tarvik-cli: /dev/nothing: no such device");

    DeviceProgress crashed({0, "/dev/x"}, "/dev/x", "en");
    crashed.Started(0);
    crashed.Take(R"({"notification":"CONNECT_STARTED","stringId":200,"text":"Detecting..."})");
    // Exit 139 after only a CONNECT_STARTED line leaves no last words. The status cell then gives
    // the exit status and the advice that nothing was written.
    crashed.Ended(139, 10);
    EXPECT_EQ(crashed.SummaryRow()[4], "ended without a result (exit status 139) Nothing was "
                                       "written to the Tarvik yet: it runs as it did before.");
    EXPECT_TRUE(crashed.EndedWithoutResult());
    EXPECT_EQ(crashed.Advice(), "Nothing was written to the Tarvik yet: it runs as it did before.");
}

// A run killed in the middle of its transfer is no success and no last
// progress text: it ended without a result, and its device may be half written.
// One that says it succeeded without its update's end is no success either.
TEST(DeviceProgressTest, ARunKilledOrSilentAboutItsEndIsNoSuccess) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int exitStatus;
        const char* advice;
    };
    const std::string found =
        R"({"notification":"WM_CONNECT_DONE","outcome":3,"outcomeName":"CONNECT_BIOS",)"
        R"("status":"Established connection to Tarvik via COM6.","detail":""})";
    // The advice depends on how far the run got. A WM_PART_STEP means flashing had begun, and the
    // firmware may be erased. UPDATE_STARTED alone means the device may wait in its Bios. A check
    // alone means nothing was written. Even exit 0 ends without a result when no update result
    // came.
    const Case cases[] = {
        {"killed while flashing",
         {found, R"({"notification":"UPDATE_STARTED","text":"Starting"})",
          R"({"notification":"WM_PART_STEP","step":1,"label":"1. Tarvik firmware"})"},
         137,
         "The Tarvik may be waiting in its Bios, its firmware erased or only partly written. Run "
         "tarvik-cli again for this device to finish the update."},
        {"killed before the transfer",
         {found, R"({"notification":"UPDATE_STARTED","text":"Starting"})"},
         137,
         "The Tarvik may be waiting in its Bios. Run tarvik-cli again for this device to finish "
         "the update."},
        {"exit 0 after the check alone", {found}, 0,
         "Nothing was written to the Tarvik yet: it runs as it did before."},
    };
    for (const Case& c : cases) {
        DeviceProgress device({6, ""}, "/dev/ttyS5", "en");
        device.Started(0);
        for (const std::string& line : c.lines) {
            device.Take(line);
        }
        device.Ended(c.exitStatus, 10);
        EXPECT_FALSE(device.Succeeded()) << c.name;
        EXPECT_TRUE(device.EndedWithoutResult()) << c.name;
        // For a run without a result, the status cell is "ended without a result (exit status N) "
        // followed by the advice.
        EXPECT_EQ(device.SummaryRow()[4], "ended without a result (exit status " +
                                              std::to_string(c.exitStatus) + ") " + c.advice)
            << c.name;
        EXPECT_EQ(device.Advice(), c.advice) << c.name;
    }
}

// What a single run advises (its port gone, where it left the device, a port
// in use) stays with the device for the summary.
TEST(DeviceProgressTest, TheAdviceOfARunIsKept) {
    DeviceProgress device({24, ""}, "/dev/ttyACM3", "en");
    device.Started(0);
    // A CONNECT_FAILED notification is a result, so exit 1 is no run without a result; its
    // portErrorText becomes the advice.
    device.Take(R"({"notification":"WM_CONNECT_DONE","outcome":1,"outcomeName":"CONNECT_FAILED",)"
                R"("status":"No connection","detail":"","portErrorText":"COM24 (/dev/ttyACM3): )"
                R"(in use by another program"})");
    device.Ended(1, 10);
    EXPECT_FALSE(device.EndedWithoutResult());
    EXPECT_EQ(device.Advice(), "COM24 (/dev/ttyACM3): in use by another program");

    DeviceProgress lost({24, ""}, "/dev/ttyACM3", "en");
    lost.Started(0);
    // deviceLeft and a later plain line are joined into the advice with a newline, while the
    // status cell joins status and detail with a space.
    lost.Take(R"({"notification":"WM_UPDATE_DONE","result":14,"status":"Failed",)"
              R"("detail":"Error while flashing the Tarvik firmware.","deviceLeft":"The serial )"
              R"(port COM24 went away.\nThe Tarvik waits in its Bios"})");
    lost.Take("tarvik-cli: The update history /h could not take this run's record: Disk full");
    lost.Ended(14, 10);
    EXPECT_EQ(lost.Advice(),
              "The serial port COM24 went away.\nThe Tarvik waits in its Bios\n"
              "tarvik-cli: The update history /h could not take this run's record: Disk full");
    EXPECT_EQ(lost.SummaryRow()[4], "Failed Error while flashing the Tarvik firmware.");
}

// Lines from a device's run are checked before they are used: no block count
// divides by zero, a line that only looks like JSON is no notification, and
// control characters are shown escaped.
TEST(DeviceProgressTest, EveryLineIsCheckedBeforeUse) {
    DeviceProgress device({6, ""}, "/dev/ttyS5", "en");
    device.Started(0);
    // A block count of 0 produces no progress line instead of a division, yet the line still
    // counts as a JSON object.
    EXPECT_TRUE(device.Take(R"({"notification":"WM_PROGRESS_STEP","block":4,"blocks":0})").empty());
    EXPECT_TRUE(device.TookAnObject());
    device.Take(R"({"notification":"WM_PROGRESS_STEP","block":-4,"blocks":-1})");
    // Negative block numbers must leave no '-' anywhere in the status line.
    EXPECT_EQ(device.StatusLine(100, 4, 79).find("-"), std::string::npos);
    // Braces alone do not make a notification: the line is shown as it is, and TookAnObject turns
    // false.
    EXPECT_EQ(device.Take("{not json}"), (std::vector<std::string>{"{not json}"}));
    EXPECT_FALSE(device.TookAnObject());
    // An escape byte is shown as \x1b, both in plain lines and in a notification's text. A newline
    // inside a text splits it into two shown lines.
    EXPECT_EQ(device.Take("evil\x1b[2Jline"), (std::vector<std::string>{"evil\\x1b[2Jline"}));
    EXPECT_EQ(device.Take(R"({"notification":"UPDATE_STARTED","text":"a\nb\u001b[1m"})"),
              (std::vector<std::string>{"a", "b\\x1b[1m"}));
}

TEST(DeviceProgressTest, ADeviceNeverStartedSaysSo) {
    // With "de", the never-started status is in German, and the duration cell is "-".
    DeviceProgress device({7, ""}, "/dev/ttyS6", "de");
    EXPECT_EQ(device.SummaryRow()[4], "nicht begonnen (vorher angehalten)");
    EXPECT_EQ(device.SummaryRow()[5], "-");
}

}  // namespace
