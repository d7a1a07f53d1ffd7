/*
 * Tests the Windows platform helpers: UTF-8 and UTF-16 conversion, the program's own folder and
 * trailing separators, case-insensitive file matching, bounded reads of small files, and the
 * per-user state folder. UnicodeFolder gives each case a fresh temporary folder whose name needs
 * more than ASCII, so every path the helpers get must survive the wide-character conversion. The
 * folder and its contents are removed when the case ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdlib.h>
#include <string>

#include "platform/find_first_file.h"
#include "platform/program_directory.h"
#include "platform/small_file.h"
#include "platform/state_folder.h"
#include "platform/win32_text.h"

namespace {

namespace fs = std::filesystem;

// A folder under the temporary folder whose name needs more than ASCII, as a
// technician's program folder may; removed with what it holds.
class UnicodeFolder {
public:
    UnicodeFolder() {
        std::random_device random;
        // The random suffix keeps this folder apart from those of other cases, other runs and
        // leftovers.
        const std::string name =
            "Pr\xC3\xBC" "fstand-\xCE\xA9-" + std::to_string(random());  // "Prüfstand-Ω-"
        // The name goes through WideFromUtf8 because a narrow std::filesystem path on Windows is
        // read in the ANSI code page, not UTF-8.
        path = fs::temp_directory_path() / fs::path(WideFromUtf8(name));
        fs::create_directories(path);
    }
    ~UnicodeFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }

    // The folder as the program holds paths: UTF-8, with a trailing separator.
    std::string Utf8() const { return Utf8FromWide(path.wstring()) + "\\"; }

    void Write(const std::string& utf8Name, const std::string& bytes) const {
        std::ofstream file(path / fs::path(WideFromUtf8(utf8Name)), std::ios::binary);
        file << bytes;
    }

    fs::path path;
};

TEST(WindowsText, Utf8AndUtf16RoundTrip) {
    const std::string text = "\xC3\x9C" "bertragung \xE2\x82\xAC \xF0\x9F\x93\xA1";  // "Übertragung € 📡"
    const std::wstring wide = WideFromUtf8(text);
    // Eleven letters, two spaces and the euro sign make 14 units; the dish lies outside the Basic
    // Multilingual Plane and takes a surrogate pair, so 16.
    EXPECT_EQ(wide.size(), 16u);  // the satellite dish takes two UTF-16 units
    EXPECT_EQ(wide[0], L'\u00DC');
    EXPECT_EQ(Utf8FromWide(wide), text);
    EXPECT_TRUE(WideFromUtf8("").empty());
    EXPECT_TRUE(Utf8FromWide(L"").empty());
}

TEST(WindowsText, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split so that 'b' is not read as a further hex digit of the \xFF escape.
    const std::wstring wide = WideFromUtf8("a\xFF" "b");
    EXPECT_EQ(wide, std::wstring(L"a\uFFFDb"));
}

TEST(WindowsProgramDirectory, EndsInBackslashAndHoldsTheProgram) {
    const std::string directory = ExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '\\');
    // The name must match the test executable's build target, so the folder found is the one the
    // running program sits in.
    EXPECT_TRUE(fs::is_regular_file(fs::path(WideFromUtf8(directory + "windows_platform_tests.exe"))));
}

TEST(WindowsProgramDirectory, AGivenFolderGetsABackslashUnlessASeparatorEndsIt) {
    EXPECT_EQ(WithTrailingSeparator("C:\\Firmware"), "C:\\Firmware\\");
    EXPECT_EQ(WithTrailingSeparator("C:\\Firmware\\"), "C:\\Firmware\\");
    EXPECT_EQ(WithTrailingSeparator("C:/Firmware/"), "C:/Firmware/");
    EXPECT_EQ(WithTrailingSeparator(""), "");
}

TEST(WindowsFindFiles, MatchesWholeNamesWithoutRegardToCaseInAUnicodeFolder) {
    UnicodeFolder folder;
    folder.Write("TARVIK_V02_15.IMG", "image");
    folder.Write("firmware.imgx", "not an image");
    folder.Write("\xC3\xA4nderung.img", "image with a non-ASCII name");  // "änderung.img"
    folder.Write("notes.txt", "text");
    // A directory named like an image must not be reported.
    fs::create_directory(folder.path / "folder.img");

    std::vector<std::string> found = FindMatchingFiles(folder.Utf8(), "*.img");
    std::sort(found.begin(), found.end());
    // Upper-case .IMG is found and firmware.imgx is not, so the extension is matched whole and
    // without regard to case.
    EXPECT_EQ(found, (std::vector<std::string>{"TARVIK_V02_15.IMG", "\xC3\xA4nderung.img"}));
    EXPECT_TRUE(FindMatchingFiles(folder.Utf8(), "*.dsp").empty());
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(FindMatchingFiles(folder.Utf8() + "missing\\", "*.img").empty());
}

TEST(WindowsSmallFile, ReadsWithinTheLimitAndTellsEveryOtherCase) {
    UnicodeFolder folder;
    folder.Write("settings \xE2\x82\xAC.conf", "SerialPort=5\n");
    fs::create_directory(folder.path / "sub");
    struct Case {
        std::string name;
        std::size_t limit;
        SmallFileStatus expected;
    };
    // "SerialPort=5\n" is 13 bytes: a limit of 13 still reads it and 12 is too small, so the limit
    // includes its own value.
    const Case cases[] = {
        {"settings \xE2\x82\xAC.conf", 64, SmallFileStatus::kOk},
        {"settings \xE2\x82\xAC.conf", 13, SmallFileStatus::kOk},
        {"settings \xE2\x82\xAC.conf", 12, SmallFileStatus::kTooLarge},
        {"missing.conf", 64, SmallFileStatus::kMissing},
        {"sub", 64, SmallFileStatus::kNotAFile},
    };
    for (const Case& c : cases) {
        // Only a successful read may change the output string; every other status leaves
        // "untouched".
        std::string content = "untouched";
        EXPECT_EQ(ReadSmallFile(folder.Utf8() + c.name, c.limit, content), c.expected) << c.name;
        EXPECT_EQ(content, c.expected == SmallFileStatus::kOk ? "SerialPort=5\n" : "untouched")
            << c.name;
    }
}

// Where the log goes when the program's folder cannot take it: made under
// %LOCALAPPDATA% when missing, also below a folder named outside ASCII; a
// folder that is no folder cannot take files.
TEST(WindowsStateFolder, IsMadeUnderLocalAppDataAndTakesFiles) {
    const UnicodeFolder appData;
    const std::wstring before = _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L"";
    const std::wstring base = (appData.path / L"Local").wstring();
    ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", base.c_str()), 0);

    const std::string folder = UserStateFolder();
    // The old value is put back at once, before any expectation, so that later cases see the
    // original environment.
    _wputenv_s(L"LOCALAPPDATA", before.c_str());

    EXPECT_EQ(folder, appData.Utf8() + "Local\\TarvikUpdater\\");
    EXPECT_TRUE(fs::is_directory(fs::path(WideFromUtf8(folder))));
    EXPECT_TRUE(CanCreateFilesIn(folder));
    // CanCreateFilesIn must not leave its probe file behind.
    EXPECT_TRUE(fs::is_empty(fs::path(WideFromUtf8(folder)))) << "the probe file is gone again";
    EXPECT_FALSE(CanCreateFilesIn(folder + "missing\\"));
}

}  // namespace
