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

TEST_P(DeviceLogPathTest, NamesTheDeviceBeforeTheExtension) {
    EXPECT_EQ(DeviceLogPath(GetParam().log, GetParam().target), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DeviceLogPathTest,
    ::testing::Values(
        LogNameCase{{5, ""}, "/opt/t/TarvikUpdaterLog.txt", "/opt/t/TarvikUpdaterLog-COM5.txt"},
        LogNameCase{{0, "/dev/pts/3"}, "/opt/t/TarvikUpdaterLog.txt",
                    "/opt/t/TarvikUpdaterLog-dev-pts-3.txt"},
        LogNameCase{{0, "rfc2217://site-b:4001"}, "run.log", "run-rfc2217-site-b-4001.log"},
        LogNameCase{{0, "/dev/serial/by-id/usb-FTDI_A1 (x)"}, "/l/plain",
                    "/l/plain-dev-serial-by-id-usb-FTDI_A1-x"},
        LogNameCase{{0, "///"}, "a.txt", "a-device.txt"}),
    [](const ::testing::TestParamInfo<LogNameCase>& info) {
        return "Case" + std::to_string(info.index);
    });

TEST(ShellQuotedTest, QuotesOnlyWhatAShellWouldSplitOrExpand) {
    EXPECT_EQ(ShellQuoted("--port"), "--port");
    EXPECT_EQ(ShellQuoted("rfc2217://h:4001"), "rfc2217://h:4001");
    EXPECT_EQ(ShellQuoted("/tmp/a b"), "'/tmp/a b'");
    EXPECT_EQ(ShellQuoted("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuoted("$HOME"), "'$HOME'");
    EXPECT_EQ(ShellQuoted(""), "''");
}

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
    device.Take(R"({"notification":"WM_PROGRESS_RANGE","value":32771,"blocks":8})");
    const std::vector<std::string> lines =
        device.Take(R"({"notification":"WM_PROGRESS_STEP","value":32772,"block":4,"blocks":8})");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "50 % (4/8)");
    EXPECT_EQ(device.StatusLine(3000, 5, 79), "COM6   Found  4/8  50 %  0:02");
    EXPECT_EQ(device.StatusLine(3000, 4, 24), "COM6  F  4/8  50 %  0:02");
    device.Take(R"({"notification":"WM_UPDATE_DONE","value":32774,"result":0,)"
                R"("resultName":"UPDATE_OK","status":"Done.","detail":"","currentVersion":"2.15"})");
    device.Ended(0, 66000);
    EXPECT_TRUE(device.Succeeded());
    EXPECT_EQ(device.LogFile(), "/l/L-COM6.txt");
    EXPECT_EQ(device.SummaryRow(),
              (std::vector<std::string>{"COM6", "/dev/ttyS5", "2.14", "2.15", "Done.", "1:05"}));
}

TEST(DeviceProgressTest, ARunThatEndsWithoutAResultSaysItsLastWordsOrItsExitStatus) {
    DeviceProgress device({0, "/dev/nothing"}, "/dev/nothing", "en");
    device.Started(0);
    EXPECT_EQ(device.Take("tarvik-cli: /dev/nothing: no such device"),
              (std::vector<std::string>{"tarvik-cli: /dev/nothing: no such device"}));
    device.Ended(1, 10);
    EXPECT_FALSE(device.Succeeded());
    EXPECT_EQ(device.SummaryRow()[4], "tarvik-cli: /dev/nothing: no such device");

    DeviceProgress crashed({0, "/dev/x"}, "/dev/x", "en");
    crashed.Started(0);
    crashed.Take(R"({"notification":"CONNECT_STARTED","stringId":200,"text":"Detecting..."})");
    crashed.Ended(139, 10);
    EXPECT_EQ(crashed.SummaryRow()[4], "ended without a result (exit status 139)");
}

TEST(DeviceProgressTest, ADeviceNeverStartedSaysSo) {
    DeviceProgress device({7, ""}, "/dev/ttyS6", "de");
    EXPECT_EQ(device.SummaryRow()[4], "nicht begonnen (vorher angehalten)");
    EXPECT_EQ(device.SummaryRow()[5], "-");
}

}  // namespace
