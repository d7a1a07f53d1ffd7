#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <filesystem>
#include <memory>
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

    // A device is no log: refused, and never moved.
    EXPECT_FALSE(log.Open("/dev/full"));
    log.WriteLine("lost");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1], std::make_pair(std::string("/dev/full"), kNotAPlainFile));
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

// A log that opens but takes nothing more (a full disk; here the file size
// limit of a process of its own): said once, with the reason.
TEST(UpdateLogTest, AWriteThatFailsIsReportedOnce) {
    const TempFolder folder("tarvik-log-full");
    const std::string path = folder.Path() + "log.txt";
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::pair<std::string, int>> problems;
        UpdateLog log;
        log.SetProblemHandler([&problems](const std::string& file, int error) {
            problems.emplace_back(file, error);
        });
        const bool opened = log.Open(path);
        log.WriteLine("short");
        log.WriteLine("a line longer than what is left");
        log.WriteLine("lost");
        const bool reported = problems.size() == 1 && problems[0].first == path &&
                              problems[0].second == EFBIG && !log.IsOpen();
        _exit(opened && reported ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadLines(path).front(), "short");
}

// The log is written only as the plain file it names: a link there (to a file
// of someone else's, when the program runs as root) is refused and its target
// left as it was; a previous log that cannot be replaced (a folder in its way)
// keeps the log of before in place, untouched.
TEST(UpdateLogTest, NeitherALinkNorAFolderInTheWayCostsAFile) {
    const TempFolder folder("tarvik-log-links");
    const std::string path = folder.Path() + "log.txt";
    const std::string other = folder.Path() + "precious.txt";
    std::ofstream(other) << "precious\n";
    std::filesystem::create_symlink(other, path);
    std::vector<std::pair<std::string, int>> problems;
    UpdateLog log;
    log.SetProblemHandler(
        [&problems](const std::string& file, int error) { problems.emplace_back(file, error); });
    EXPECT_FALSE(log.Open(path));
    log.WriteLine("never there");
    log.Close();
    EXPECT_EQ(ReadLines(other), std::vector<std::string>{"precious"});
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(std::filesystem::exists(PreviousLogPath(path)));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], std::make_pair(path, kNotAPlainFile));

    // A second name of it is moved aside as the previous log, never emptied;
    // an empty file with a second name is not written at all.
    std::filesystem::remove(path);
    std::filesystem::create_hard_link(other, path);
    EXPECT_TRUE(log.Open(path));
    log.WriteLine("new run");
    log.Close();
    EXPECT_EQ(ReadLines(other), std::vector<std::string>{"precious"});
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"new run"});
    std::filesystem::remove(PreviousLogPath(path));
    std::filesystem::remove(path);
    const std::string empty = folder.Path() + "empty.txt";
    std::ofstream(empty).flush();
    std::filesystem::create_hard_link(empty, path);
    EXPECT_FALSE(log.Open(path));
    log.Close();
    std::filesystem::remove(path);

    std::ofstream(path) << "the failed run\n";
    std::filesystem::create_directory(PreviousLogPath(path));
    problems.clear();
    EXPECT_FALSE(log.Open(path));
    log.WriteLine("not logged");
    log.Close();
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"the failed run"});
    EXPECT_TRUE(std::filesystem::is_directory(PreviousLogPath(path)));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].first, PreviousLogPath(path));
}

// Until the run reaches its device nothing is touched; then the log of before
// is kept and the lines held so far come first.
TEST(UpdateLogTest, ALogOpenedOnBeginWaitsForIt) {
    const TempFolder folder("tarvik-log-begin");
    const std::string path = folder.Path() + "log.txt";
    std::ofstream(path) << "the run before\n";
    UpdateLog log;
    log.OpenOnBegin(path);
    log.WriteLine("Detecting baud rate...");
    EXPECT_FALSE(log.IsOpen());
    log.Close();
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"the run before"});
    EXPECT_FALSE(std::filesystem::exists(PreviousLogPath(path)));

    log.OpenOnBegin(path);
    log.WriteLine("Detecting baud rate...");
    log.Begin();
    log.WriteLine("Trying baud rate 115200...");
    log.Begin();
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(ReadLines(path),
              (std::vector<std::string>{"Detecting baud rate...", "Trying baud rate 115200..."}));
    EXPECT_EQ(ReadLines(PreviousLogPath(path)), std::vector<std::string>{"the run before"});
}

// A log another run has open is neither kept as the previous one nor emptied:
// the later run writes under the next free name of its own, says so, and
// names that file; the name's own previous log is kept as any other's.
TEST(UpdateLogTest, ALogThatAnotherRunHoldsIsLeftWholeAndALaterRunTakesANameOfItsOwn) {
    const TempFolder folder("tarvik-log-held");
    const std::string path = folder.Path() + "log.txt";
    const std::string second = folder.Path() + "log.2.txt";
    std::ofstream(second) << "an earlier second run\n";
    UpdateLog first;
    ASSERT_TRUE(first.Open(path));
    first.WriteLine("first run");
    EXPECT_EQ(first.WrittenPath(), path);

    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::pair<std::string, int>> problems;
    UpdateLog later;
    later.SetMovedHandler([&moves](const std::string& taken, const std::string& used) {
        moves.emplace_back(taken, used);
    });
    later.SetProblemHandler(
        [&problems](const std::string& file, int error) { problems.emplace_back(file, error); });
    later.OpenOnBegin(path);
    later.WriteLine("later run");
    EXPECT_EQ(later.WrittenPath(), "") << "not before it begins";
    later.Begin();
    EXPECT_TRUE(later.IsOpen());
    EXPECT_EQ(later.WrittenPath(), second);
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>>{{path, second}}));
    EXPECT_TRUE(problems.empty());
    first.WriteLine("still the first run");
    EXPECT_EQ(ReadLines(path), (std::vector<std::string>{"first run", "still the first run"}));
    EXPECT_FALSE(std::filesystem::exists(PreviousLogPath(path)));
    EXPECT_EQ(ReadLines(second), std::vector<std::string>{"later run"});
    EXPECT_EQ(ReadLines(PreviousLogPath(second)),
              std::vector<std::string>{"an earlier second run"});

    // A third run while both go on takes the third name; once the first run
    // ends, the next takes the log asked for and keeps the first run's log.
    UpdateLog third;
    ASSERT_TRUE(third.Open(path));
    EXPECT_EQ(third.WrittenPath(), AlternativeLogPath(path, 3));
    first.Close();
    EXPECT_EQ(first.WrittenPath(), "");
    UpdateLog fourth;
    ASSERT_TRUE(fourth.Open(path));
    EXPECT_EQ(fourth.WrittenPath(), path);
    EXPECT_EQ(ReadLines(PreviousLogPath(path)),
              (std::vector<std::string>{"first run", "still the first run"}));
    EXPECT_EQ(ReadLines(second), std::vector<std::string>{"later run"});
}

// When every name is held, the run says so once and writes no log.
TEST(UpdateLogTest, ALogWhoseEveryNameIsHeldIsSaidOnce) {
    const TempFolder folder("tarvik-log-all-held");
    const std::string path = folder.Path() + "log.txt";
    std::vector<std::unique_ptr<UpdateLog>> holders;
    for (int n = 0; n < 100; ++n) {
        holders.push_back(std::make_unique<UpdateLog>());
        ASSERT_TRUE(holders.back()->Open(path)) << n;
    }
    EXPECT_EQ(holders.back()->WrittenPath(), AlternativeLogPath(path, 100));
    std::vector<std::pair<std::string, int>> problems;
    UpdateLog last;
    last.SetProblemHandler(
        [&problems](const std::string& file, int error) { problems.emplace_back(file, error); });
    EXPECT_FALSE(last.Open(path));
    last.WriteLine("dropped");
    EXPECT_EQ(last.WrittenPath(), "");
    EXPECT_EQ(problems, (std::vector<std::pair<std::string, int>>{{path, kHeldByAnotherRun}}));
    EXPECT_FALSE(std::filesystem::exists(AlternativeLogPath(path, 101)));
}

TEST(UpdateLogTest, ThePreviousLogIsNamedAfterTheLog) {
    EXPECT_EQ(PreviousLogPath("/opt/tarvik/TarvikUpdaterLog.txt"),
              "/opt/tarvik/TarvikUpdaterLog.prev.txt");
    EXPECT_EQ(PreviousLogPath("logs/run.log"), "logs/run.prev.log");
    EXPECT_EQ(PreviousLogPath("/var/tmp/log"), "/var/tmp/log.prev");
    EXPECT_EQ(PreviousLogPath("/var/tmp/.log"), "/var/tmp/.log.prev");
    EXPECT_EQ(PreviousLogPath("/a.b/log"), "/a.b/log.prev");
    EXPECT_EQ(AlternativeLogPath("/opt/tarvik/TarvikUpdaterLog.txt", 2),
              "/opt/tarvik/TarvikUpdaterLog.2.txt");
    EXPECT_EQ(AlternativeLogPath("/opt/tarvik/TarvikUpdaterLog-COM5.txt", 12),
              "/opt/tarvik/TarvikUpdaterLog-COM5.12.txt");
    EXPECT_EQ(AlternativeLogPath("/var/tmp/.log", 3), "/var/tmp/.log.3");
}

}  // namespace
