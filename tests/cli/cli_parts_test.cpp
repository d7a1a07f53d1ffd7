/*
 * Tests three small command-line parts: the progress bar's text and its estimate of the time left,
 * the JSON line writer's escaping, and how the stored serial port is read from a settings file,
 * including files that must not be read at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update/json_line.h"
#include "cli/progress_bar.h"
#include "cli/stored_settings.h"

namespace {

TEST(ProgressBarTest, ShowsBlocksPercentAndTheTimeLeftFromThePaceSoFar) {
    ProgressBar bar;
    // 100 blocks, starting at 1000 ms: before any step, no pace is known and no time is shown.
    bar.SetRange(100, 1000);
    EXPECT_EQ(bar.Text(1000), "[------------------------------]   0%  --:-- left");
    // Fifty-one steps: 51% of the 30-character bar is 15.3 blocks, shown as 15 '#'.
    for (int i = 0; i < 51; ++i) {
        bar.Step();
    }
    // Block 51 is being sent: 50 blocks took 10 s, the other 50 take as long.
    EXPECT_EQ(bar.Text(11000), "[###############---------------]  51%  0:10 left");
    for (int i = 51; i < 100; ++i) {
        bar.Step();
    }
    // The last block is being sent, at the pace of the 99 before it.
    EXPECT_EQ(bar.Text(20800), "[##############################] 100%  0:01 left");
    // Before Finish, 99 blocks in 19.8 s leave 0.2 s, shown rounded up as 0:01; after it, nothing
    // is left.
    bar.Finish();
    EXPECT_EQ(bar.Text(21000), "[##############################] 100%  0:00 left");
    bar.SetRange(64, 22000);
    EXPECT_EQ(bar.Text(22000), "[------------------------------]   0%  --:-- left")
        << "the next file starts afresh";
}

TEST(JsonLineTest, QuotesEverythingThatNeedsIt) {
    const std::string line =
        JsonLine().Add("text", "a \"b\"\\\n\x01").Add("n", 7).Add("ok", false).Text();
    EXPECT_EQ(line, "{\"text\":\"a \\\"b\\\"\\\\\\n\\u0001\",\"n\":7,\"ok\":false}");
}

TEST(StoredSettingsTest, ReadsTheWizardsSerialPortFromItsGroup) {
    const std::string path =
        std::filesystem::temp_directory_path() / ("tarvik-settings-" + std::to_string(getpid()));
    // With no file yet the default port, 1, is given.
    EXPECT_EQ(StoredSerialPort(path), 1);
    // A SerialPort under [General] is ignored: only the one in [Settings] counts.
    std::ofstream(path)
        << "[General]\nSerialPort=9\n\n[Settings]\nConnectionType=0\nSerialPort=12\n";
    EXPECT_EQ(StoredSerialPort(path), 12);
    std::ofstream(path) << "[Settings]\nSerialPort=-1\n";
    EXPECT_EQ(StoredSerialPort(path), -1);
    // A value that is not a number falls back to 1, while -1 is taken as it stands.
    std::ofstream(path) << "[Settings]\nSerialPort=x\n";
    EXPECT_EQ(StoredSerialPort(path), 1);
    std::filesystem::remove(path);
}

// A settings file that never ends, or one far larger than any the wizard
// writes, is not read at all: the default port, at once.
TEST(StoredSettingsTest, OnlyASmallPlainFileIsRead) {
    const std::string path =
        std::filesystem::temp_directory_path() / ("tarvik-settings-" + std::to_string(getpid()));
    // /dev/zero never ends, so a reader without a size limit would never return.
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_EQ(StoredSerialPort(path), 1);
    std::filesystem::remove(path);

    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(StoredSerialPort(path), 1) << "a FIFO without a writer does not block";
    std::filesystem::remove(path);

    // 64 KiB of padding is refused while 60 KiB is still read, so the size limit lies between the
    // two.
    std::ofstream(path) << "[Settings]\nSerialPort=12\n" << std::string(64 * 1024, '#');
    EXPECT_EQ(StoredSerialPort(path), 1);
    std::ofstream(path) << "[Settings]\nSerialPort=12\n" << std::string(60 * 1024, '#');
    EXPECT_EQ(StoredSerialPort(path), 12);
    std::filesystem::remove(path);
}

}  // namespace
