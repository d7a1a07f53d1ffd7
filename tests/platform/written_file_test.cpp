// What the program writes and how the log of before is kept, on every system's
// own implementation (this file runs on Linux and under Wine).
#include "platform/written_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/utf8_path.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder of the test's own under the system's temporary folder,
// removed with what it holds (the tests' shared helper is Linux-only).
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder = fs::temp_directory_path() / (name + "-" + std::to_string(stamp));
        fs::create_directories(folder);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // With a trailing separator, so that a file name can follow directly.
    std::string Path() const { return Utf8FromPath(folder) + "/"; }

private:
    fs::path folder;
};

std::string Content(const std::string& path) {
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

TEST(WrittenFileTest, AFileThatHoldsSomethingIsKeptAndEachLineWrittenAtOnce) {
    const ScratchFolder folder("tarvik-written");
    const std::string path = folder.Path() + "log.txt";
    const std::string previous = folder.Path() + "log.prev.txt";
    std::ofstream(PathFromUtf8(path)) << "an older run, longer than what follows";
    std::ofstream(PathFromUtf8(previous)) << "the run before that";
    WrittenFile file;
    const OwnedOpenResult opened = file.OpenOwned(path, previous);
    ASSERT_EQ(opened.error, 0) << opened.failedPath;
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(Content(previous), "an older run, longer than what follows");
    EXPECT_EQ(file.WriteLine("first"), 0);
    EXPECT_EQ(Content(path), std::string("first") + kLineEnd) << "readable while open";
    EXPECT_EQ(file.WriteLine("second"), 0);
    file.Close();
    EXPECT_EQ(Content(path), std::string("first") + kLineEnd + "second" + kLineEnd);
    EXPECT_NE(file.WriteLine("closed"), 0);
}

// An empty file says less than the kept one: it is used as it is.
TEST(WrittenFileTest, AnEmptyFileIsUsedAndTheKeptOneStays) {
    const ScratchFolder folder("tarvik-written");
    const std::string path = folder.Path() + "log.txt";
    const std::string previous = folder.Path() + "log.prev.txt";
    std::ofstream(PathFromUtf8(path)).flush();
    std::ofstream(PathFromUtf8(previous)) << "kept";
    WrittenFile file;
    ASSERT_EQ(file.OpenOwned(path, previous).error, 0);
    EXPECT_EQ(file.WriteLine("line"), 0);
    EXPECT_EQ(Content(previous), "kept");
    EXPECT_EQ(Content(path), std::string("line") + kLineEnd);
}

// Another run's open file is neither kept as the previous one nor emptied,
// and becomes free once its holder closes it.
TEST(WrittenFileTest, AFileHeldByAnotherRunIsLeftWhole) {
    const ScratchFolder folder("tarvik-written");
    const std::string path = folder.Path() + "log.txt";
    const std::string previous = folder.Path() + "log.prev.txt";
    WrittenFile holder;
    ASSERT_EQ(holder.OpenOwned(path, previous).error, 0);
    ASSERT_EQ(holder.WriteLine("the holder's line"), 0);

    WrittenFile other;
    const OwnedOpenResult refused = other.OpenOwned(path, previous);
    EXPECT_EQ(refused.error, kHeldByAnotherRun);
    EXPECT_EQ(refused.failedPath, path);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(KindAtPath(previous), PathKind::kNothing);
    ASSERT_EQ(holder.WriteLine("and its next"), 0);
    EXPECT_EQ(Content(path),
              std::string("the holder's line") + kLineEnd + "and its next" + kLineEnd);

    holder.Close();
    ASSERT_EQ(other.OpenOwned(path, previous).error, 0);
    EXPECT_EQ(Content(previous),
              std::string("the holder's line") + kLineEnd + "and its next" + kLineEnd);
    EXPECT_EQ(Content(path), "");
    WrittenFile third;
    EXPECT_EQ(third.OpenOwned(path, previous).error, kHeldByAnotherRun)
        << "the new file is its opener's own";
}

TEST(WrittenFileTest, AFolderIsNeverWrittenNorReplaced) {
    const ScratchFolder folder("tarvik-written");
    const std::string sub = folder.Path() + "sub";
    fs::create_directory(PathFromUtf8(sub));
    WrittenFile file;
    EXPECT_NE(file.OpenOwned(sub, folder.Path() + "sub.prev").error, 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(KindAtPath(sub), PathKind::kOther);

    const std::string log = folder.Path() + "log.txt";
    std::ofstream(PathFromUtf8(log)) << "kept";
    EXPECT_NE(RenameReplacing(log, sub), 0);
    EXPECT_EQ(Content(log), "kept") << "both stay as they were";
    EXPECT_TRUE(fs::is_directory(PathFromUtf8(sub)));

    // A folder where the log of before would be kept: the log is not opened
    // rather than emptied, and the error names the folder.
    const OwnedOpenResult opened = file.OpenOwned(log, sub);
    EXPECT_NE(opened.error, 0);
    EXPECT_EQ(opened.failedPath, sub);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Content(log), "kept");
}

TEST(WrittenFileTest, RenameReplacesTheFileThereInOneStep) {
    const ScratchFolder folder("tarvik-written");
    const std::string log = folder.Path() + "log.txt";
    const std::string previous = folder.Path() + "log.prev.txt";
    EXPECT_EQ(KindAtPath(log), PathKind::kNothing);
    std::ofstream(PathFromUtf8(log)) << "newer";
    std::ofstream(PathFromUtf8(previous)) << "older";
    EXPECT_EQ(KindAtPath(log), PathKind::kRegularFile);
    ASSERT_EQ(RenameReplacing(log, previous), 0);
    EXPECT_EQ(Content(previous), "newer");
    EXPECT_EQ(KindAtPath(log), PathKind::kNothing);
}

}  // namespace
