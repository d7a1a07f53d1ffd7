#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "update/update_log.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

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
}

}  // namespace
