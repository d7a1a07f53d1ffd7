#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"
#include "update/update_log.h"

namespace {

std::string TempLogPath() {
    return std::filesystem::temp_directory_path() /
           ("tarvik-log-" + std::to_string(getpid()) + ".txt");
}

TEST(UpdateLogTest, LinesFromTwoThreadsArriveWholeAndAreReadableAtOnce) {
    const std::string path = TempLogPath();
    UpdateLog log;
    log.Open(path);
    log.WriteLine("first");
    // Flushed per line: a reader sees it while the log is still open.
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"first"});

    constexpr int kLines = 2000;
    auto writer = [&log](char mark) {
        for (int i = 0; i < kLines; ++i) {
            log.WriteLine(std::string(1, mark) + std::string(100, mark) + std::to_string(i));
        }
    };
    std::thread worker(writer, 'w');
    writer('u');
    worker.join();

    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u + 2 * kLines);
    std::set<std::string> seen;
    for (size_t i = 1; i < lines.size(); ++i) {
        const char mark = lines[i][0];
        ASSERT_TRUE(mark == 'w' || mark == 'u') << lines[i];
        EXPECT_EQ(lines[i].substr(0, 101), std::string(101, mark)) << lines[i];
        seen.insert(lines[i]);
    }
    EXPECT_EQ(seen.size(), 2u * kLines);
    std::filesystem::remove(path);
    std::filesystem::remove(PreviousLogPath(path));
}

TEST(UpdateLogTest, ReopeningTruncatesAndAnUnopenedLogDropsLines) {
    const std::string path = TempLogPath();
    UpdateLog log;
    log.Open(path);
    log.WriteLine("old run");
    log.Open(path);
    log.WriteLine("new run");
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"new run"});

    log.Open("/nonexistent-folder/log.txt");
    EXPECT_FALSE(log.IsOpen());
    log.WriteLine("dropped");
    log.Open(path);
    EXPECT_TRUE(log.IsOpen());
    log.WriteLine("kept");
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"kept"});
    std::filesystem::remove(path);
    std::filesystem::remove(PreviousLogPath(path));
}

// The log of a failed run is the evidence: the next run, even a mere
// connection check, keeps it beside its own.
TEST(UpdateLogTest, ThePreviousRunsLogIsKeptBesideTheNewOne) {
    const std::string path = TempLogPath();
    const std::string previous = PreviousLogPath(path);
    UpdateLog log;
    log.Open(path);
    log.WriteLine("run 1");
    log.Open(path);
    log.WriteLine("run 2");
    EXPECT_EQ(ReadLines(previous), std::vector<std::string>{"run 1"});
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"run 2"});

    log.Open(path);
    EXPECT_EQ(ReadLines(previous), std::vector<std::string>{"run 2"});
    EXPECT_TRUE(ReadLines(path).empty());
    // A run that wrote nothing does not push out the one before it.
    log.Open(path);
    EXPECT_EQ(ReadLines(previous), std::vector<std::string>{"run 2"});
    log.Close();
    std::filesystem::remove(path);
    std::filesystem::remove(previous);
}

TEST(UpdateLogTest, ALogThatCannotBeOpenedOrWrittenIsReportedOnceWithTheReason) {
    std::vector<std::pair<std::string, int>> problems;
    UpdateLog log;
    log.SetProblemHandler(
        [&problems](const std::string& path, int error) { problems.emplace_back(path, error); });

    EXPECT_FALSE(log.Open("/nonexistent-folder/log.txt"));
    log.WriteLine("dropped");
    log.WriteLine("dropped");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], std::make_pair(std::string("/nonexistent-folder/log.txt"), ENOENT));

    // Opens, but takes nothing: a full disk.
    ASSERT_TRUE(log.Open("/dev/full"));
    log.WriteLine("lost");
    log.WriteLine("lost");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1], std::make_pair(std::string("/dev/full"), ENOSPC));
    log.Close();
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "a device is never moved";
    EXPECT_FALSE(std::filesystem::exists(PreviousLogPath("/dev/full")));

    const std::string path = TempLogPath();
    EXPECT_TRUE(log.Open(path));
    log.WriteLine("fine");
    EXPECT_EQ(problems.size(), 2u);
    log.Close();
    std::filesystem::remove(path);
}

TEST(UpdateLogTest, ThePreviousLogIsNamedAfterTheLog) {
    EXPECT_EQ(PreviousLogPath("/opt/tarvik/TarvikUpdaterLog.txt"),
              "/opt/tarvik/TarvikUpdaterLog.prev.txt");
    EXPECT_EQ(PreviousLogPath("logs/run.log"), "logs/run.prev.log");
    EXPECT_EQ(PreviousLogPath("/var/tmp/log"), "/var/tmp/log.prev");
    EXPECT_EQ(PreviousLogPath("/var/tmp/.log"), "/var/tmp/.log.prev");
    EXPECT_EQ(PreviousLogPath("/a.b/log"), "/a.b/log.prev");
}

}  // namespace
