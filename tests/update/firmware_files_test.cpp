/*
 * Tests how firmware file names become version texts, how a device's version answer is compared
 * with the version to flash, how matching files are listed in a folder, and where the running
 * program's folder is found. Two parameterised suites feed name/text pairs and device/flash pairs
 * through BuildVersionText, VersionFromFileName and SameFirmwareVersion. Each suite names its
 * cases, so a failure reads by name. Plain tests cover SameVersion, FindMatchingFiles and
 * ExecutableDirectory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/find_first_file.h"
#include "platform/program_directory.h"
#include "tests/support/temp_folder.h"
#include "update/firmware_version.h"

namespace {

// One file name and the full text expected for it, in the form "version (name)".
struct VersionCase {
    const char* fileName;
    const char* text;
};

// Lets gtest print a case as its name and expected text.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.fileName << " -> \"" << c.text << "\"";
}

class VersionTextTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTextTest, BuildsTheTextFromTheFileName) {
    EXPECT_EQ(BuildVersionText(GetParam().fileName), GetParam().text);
    // The version alone is the text before the file name, none for "???".
    const std::string text = GetParam().text;
    // Keeps the text before " (". find gives npos when it is absent, and substr then keeps the
    // whole text, so "2.15 (AB_V02_15.img)" leaves "2.15".
    const std::string shown = text.substr(0, text.find(" ("));
    EXPECT_EQ(VersionFromFileName(GetParam().fileName), shown == "???" ? "" : shown);
}

// A device answers its version in a fixed size: padding does not make it
// another version, anything else does.
TEST(SameVersionTest, OnlyPaddingIsIgnored) {
    EXPECT_TRUE(SameVersion("2.15", "2.15"));
    EXPECT_TRUE(SameVersion("10.3 ", "10.3"));
    // Built with an explicit length of 5, because a plain literal would end at the NUL and the
    // zero byte would never be tested.
    EXPECT_TRUE(SameVersion(std::string("10.3\0", 5), "10.3"));
    EXPECT_FALSE(SameVersion("2.14", "2.15"));
    // A longer version is a different one, even when it starts with the same digits.
    EXPECT_FALSE(SameVersion("2.150", "2.15"));
    EXPECT_FALSE(SameVersion(" 2.15", "2.15"));
    EXPECT_FALSE(SameVersion("", "2.15"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, VersionTextTest,
    testing::Values(VersionCase{"AB_V02_15.img", "2.15 (AB_V02_15.img)"},
                    VersionCase{"AB_V10_3.img", "10.3 (AB_V10_3.img)"},
                    VersionCase{"AB_2_15_1.img", "15.1 (AB_2_15_1.img)"},
                    VersionCase{"AB_V002_7.img", "02.7 (AB_V002_7.img)"},
                    VersionCase{"AB.img", "??? (AB.img)"},
                    VersionCase{"AB_15.img", "??? (AB_15.img)"},
                    VersionCase{"_V_.img", ". (_V_.img)"},
                    VersionCase{"X_Y_Z_W.img", "Z.W (X_Y_Z_W.img)"},
                    VersionCase{"TARVIK_0V1_2.img", "V1.2 (TARVIK_0V1_2.img)"}),
    [](const testing::TestParamInfo<VersionCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_' ("AB_V02_15.img" is named AB_V02_15_img). The cast keeps isalnum off
        // negative char values.
        std::string name = info.param.fileName;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// A device's version answer and the version text chosen for flashing, with whether the two count
// as the same.
struct SameVersionCase {
    const char* name;
    const char* deviceVersion;
    const char* versionToFlash;
    bool same;
};

// Named in test output by its name, not its bytes.
void PrintTo(const SameVersionCase& value, std::ostream* out) {
    *out << value.name;
}

class SameVersionTest : public testing::TestWithParam<SameVersionCase> {};

TEST_P(SameVersionTest, ComparesTheNumbersOnly) {
    EXPECT_EQ(SameFirmwareVersion(GetParam().deviceVersion, GetParam().versionToFlash),
              GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SameVersionTest,
    testing::Values(SameVersionCase{"Equal", "V2.15", "2.15 (AB_V02_15.img)", true},
                    SameVersionCase{"LeadingZeros", "V2.07", "2.7 (AB_V02_7.img)", true},
                    SameVersionCase{"NoLetter", "2.15", "2.15 (AB_V02_15.img)", true},
                    SameVersionCase{"TrailingBlank", "V2.1 ", "2.1 (AB_V02_1.img)", true},
                    SameVersionCase{"Older", "V2.14", "2.15 (AB_V02_15.img)", false},
                    SameVersionCase{"Newer", "V2.16", "2.15 (AB_V02_15.img)", false},
                    SameVersionCase{"FewerNumbers", "V2", "2.0 (AB_V02_0.img)", false},
                    SameVersionCase{"NoImageVersion", "V2.15", "??? (AB.img)", false},
                    SameVersionCase{"BothUnknown", "???", "??? (AB.img)", false},
                    SameVersionCase{"EmptyDevice", "", "2.15 (AB_V02_15.img)", false},
                    SameVersionCase{"LetterInside", "V2.1a", "2.1 (AB_V02_1.img)", false},
                    SameVersionCase{"EmptyPart", "V2..15", "2.15 (AB_V02_15.img)", false},
                    SameVersionCase{"HugeNumber", "V99999999999.1",
                                    "99999999999.1 (A_V99999999999_1.img)", false}),
    [](const testing::TestParamInfo<SameVersionCase>& info) { return info.param.name; });

// Path() is joined to names without a separator, so it ends in a slash. A directory named like a
// match is left out, and the order of names is not fixed, hence the sort. A missing folder gives
// an empty list rather than an error.
TEST(FindMatchingFilesTest, ListsEveryMatchButNoDirectory) {
    TempFolder dir;
    dir.Write("notes.txt", {'x'});
    std::filesystem::create_directory(dir.Path() + "folder.img");
    dir.Write("b.img", {'x'});
    dir.Write("a.img", {'x'});

    std::vector<std::string> names = FindMatchingFiles(dir.Path(), "*.img");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.img", "b.img"}));
    EXPECT_TRUE(FindMatchingFiles(dir.Path(), "*.dsp").empty());
    EXPECT_TRUE(FindMatchingFiles(dir.Path() + "missing/", "*.img").empty());
}

TEST(ProgramDirectoryTest, IsTheTestExecutablesFolderWithATrailingSlash) {
    const std::string directory = ExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    // Both sides go through canonical so that links and the trailing slash do not matter. Reading
    // /proc/self/exe ties the test to Linux.
    EXPECT_EQ(std::filesystem::canonical(directory),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
