/*
 * Tests ReadSmallFile on real paths made in a temporary folder: a plain file no longer than the
 * limit is read whole into the string, while a larger file, a missing path, a folder, a device, a
 * link to a device or a fifo gives its own status and leaves the string as it was. The fixture
 * writes each named file and returns its path.
 */
#include "platform/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class SmallFileTest : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(folder + name, std::ios::binary) << content;
        return folder + name;
    }

    TempFolder work{"tarvik-small-file"};
    // Initialised from work, which must stay declared above it, since members are set up in
    // declaration order.
    const std::string folder = work.Path();
};

TEST_F(SmallFileTest, APlainFileUpToTheLimitIsReadWhole) {
    std::string content = "left as it was";
    EXPECT_EQ(ReadSmallFile(Write("empty", ""), 8, content), SmallFileStatus::kOk);
    EXPECT_EQ(content, "");
    // The limit is inclusive: 10000 bytes at a limit of 10000 is kOk, while the 10001 bytes of the
    // next test give kTooLarge.
    EXPECT_EQ(ReadSmallFile(Write("exact", std::string(10000, 'x')), 10000, content),
              SmallFileStatus::kOk);
    EXPECT_EQ(content, std::string(10000, 'x'));
    // A file of the kernel's that reports no size is read all the same.
    EXPECT_EQ(ReadSmallFile("/proc/self/stat", 4096, content), SmallFileStatus::kOk);
    EXPECT_FALSE(content.empty());
}

TEST_F(SmallFileTest, AnythingElseIsNotReadAndLeavesTheContentAlone) {
    const std::string big = Write("big", std::string(10001, 'x'));
    fs::create_symlink("/dev/zero", folder + "zero");
    ASSERT_EQ(mkfifo((folder + "fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        SmallFileStatus status;
    } cases[] = {
        {big, SmallFileStatus::kTooLarge},
        {folder + "missing", SmallFileStatus::kMissing},
        {big + "/below-a-file", SmallFileStatus::kMissing},
        {folder, SmallFileStatus::kNotAFile},
        {"/dev/zero", SmallFileStatus::kNotAFile},
        {folder + "zero", SmallFileStatus::kNotAFile},
        // Not opened for reading in the way that would wait for a writer.
        {folder + "fifo", SmallFileStatus::kNotAFile},
    };
    for (const auto& c : cases) {
        // Each case starts from "kept", so a failing call that touched the content would show.
        std::string content = "kept";
        EXPECT_EQ(ReadSmallFile(c.path, 10000, content), c.status) << c.path;
        EXPECT_EQ(content, "kept") << c.path;
    }
}

}  // namespace
