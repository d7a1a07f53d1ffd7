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

TEST(WrittenFileTest, AnExistingFileIsEmptiedAndEachLineWrittenAtOnce) {
    const ScratchFolder folder("tarvik-written");
    const std::string path = folder.Path() + "log.txt";
    std::ofstream(PathFromUtf8(path)) << "an older run, longer than what follows\n";
    WrittenFile file;
    ASSERT_EQ(file.OpenEmpty(path), 0);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.WriteLine("first"), 0);
    EXPECT_EQ(Content(path), std::string("first") + kLineEnd) << "readable while open";
    EXPECT_EQ(file.WriteLine("second"), 0);
    file.Close();
    EXPECT_EQ(Content(path), std::string("first") + kLineEnd + "second" + kLineEnd);
    EXPECT_NE(file.WriteLine("closed"), 0);
}

TEST(WrittenFileTest, AFolderIsNeverWrittenNorReplaced) {
    const ScratchFolder folder("tarvik-written");
    const std::string sub = folder.Path() + "sub";
    fs::create_directory(PathFromUtf8(sub));
    WrittenFile file;
    EXPECT_NE(file.OpenEmpty(sub), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(KindAtPath(sub), PathKind::kOther);

    const std::string log = folder.Path() + "log.txt";
    std::ofstream(PathFromUtf8(log)) << "kept";
    EXPECT_NE(RenameReplacing(log, sub), 0);
    EXPECT_EQ(Content(log), "kept") << "both stay as they were";
    EXPECT_TRUE(fs::is_directory(PathFromUtf8(sub)));
}

TEST(WrittenFileTest, RenameReplacesTheFileThereInOneStep) {
    const ScratchFolder folder("tarvik-written");
    const std::string log = folder.Path() + "log.txt";
    const std::string previous = folder.Path() + "log.prev.txt";
    EXPECT_EQ(KindAtPath(log), PathKind::kNothing);
    EXPECT_FALSE(FileHoldsData(log));
    std::ofstream(PathFromUtf8(log)) << "newer";
    std::ofstream(PathFromUtf8(previous)) << "older";
    EXPECT_EQ(KindAtPath(log), PathKind::kRegularFile);
    EXPECT_TRUE(FileHoldsData(log));
    ASSERT_EQ(RenameReplacing(log, previous), 0);
    EXPECT_EQ(Content(previous), "newer");
    EXPECT_EQ(KindAtPath(log), PathKind::kNothing);
}

}  // namespace
