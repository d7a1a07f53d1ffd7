/*
 * Tests the update history: the UTC time text, and how one record becomes a single JSON line and
 * is parsed back. The line tests cover escaping, replacing bytes that are not UTF-8, reading older
 * lines unchanged, the optional id and begun mark, the changed flag, and refusing numbers out of
 * range. AttemptRecords is checked for which begun records still stand. Further tests check where
 * the history file lies, that AppendHistory refuses a symlink, and that concurrent appends from
 * separate processes keep every line whole.
 */
#include "update/update_history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "platform/child_program.h"
#include "tests/support/temp_folder.h"

namespace {

// Seconds since the Unix epoch paired with the exact text UtcTimeText must give for them.
struct UtcCase {
    int64_t seconds;
    const char* text;
};

class UtcTimeTextTest : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimeTextTest, GivesTheCivilTime) {
    EXPECT_EQ(UtcTimeText(GetParam().seconds), GetParam().text);
}

// The cases include a leap day and a negative count, which must give a time before the epoch
// rather than wrap around.
INSTANTIATE_TEST_SUITE_P(Dates, UtcTimeTextTest,
                         ::testing::Values(UtcCase{0, "1970-01-01T00:00:00Z"},
                                           UtcCase{951782400, "2000-02-29T00:00:00Z"},
                                           UtcCase{-1, "1969-12-31T23:59:59Z"},
                                           UtcCase{1798000000, "2026-12-23T04:26:40Z"},
                                           UtcCase{4102444799, "2099-12-31T23:59:59Z"}),
                         [](const ::testing::TestParamInfo<UtcCase>& info) {
                             // Test names are built from the index, giving At0, At1 and so on,
                             // since the expected texts hold characters a gtest name may not
                             // contain.
                             return "At" + std::to_string(info.index);
                         });

TEST(HistoryLineTest, EveryTextComesBackAndTheLineStaysOneLine) {
    UpdateHistoryEntry entry;
    entry.started = "2026-12-17T04:12:33Z";
    entry.program = "tarvik-cli 2.0";
    // A single quote, a double quote and a trailing backslash, each of which the writer must
    // escape so the JSON string still ends where it should.
    entry.user = "o'\"brien\\";
    entry.port = "COM5";
    entry.device = "rfc2217://site-b:4001";
    // A newline, a tab and a control byte: the newline in particular must be escaped, or the
    // record would split across two lines of the history.
    entry.versionBefore = "2.14\n2.15\t\x01";
    // Multibyte UTF-8 text, which must survive the round trip unchanged.
    entry.image = "Größe.img";
    // Larger than 32 bits, so the size has to be written and read as a 64-bit value.
    entry.imageSize = 5000000000ULL;
    entry.imageSha256 = std::string(64, 'a');
    entry.result = 14;
    entry.resultName = "UPDATE_FIRMWARE_FLASH_FAILED";
    entry.deviceLeft = "bios-partly-written";
    const std::string line = HistoryLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);

    UpdateHistoryEntry read;
    ASSERT_TRUE(ParseHistoryLine(line, read));
    EXPECT_EQ(read.user, entry.user);
    EXPECT_EQ(read.versionBefore, entry.versionBefore);
    EXPECT_EQ(read.image, entry.image);
    EXPECT_EQ(read.imageSize, entry.imageSize);
    EXPECT_EQ(read.result, 14);
    EXPECT_EQ(read.deviceLeft, entry.deviceLeft);
}

TEST(HistoryLineTest, BytesThatAreNoUtf8BecomeReplacementCharacters) {
    UpdateHistoryEntry entry;
    entry.started = "x";
    entry.image = "bad\xff\xfe.img";
    UpdateHistoryEntry read;
    ASSERT_TRUE(ParseHistoryLine(HistoryLine(entry), read));
    // Each of the two bytes that cannot start UTF-8 becomes U+FFFD, encoded as EF BF BD, so the
    // name grows by four bytes.
    EXPECT_EQ(read.image, "bad\xEF\xBF\xBD\xEF\xBF\xBD.img");
}

// A line of an older version, which has neither id nor begun mark, reads as it
// always did: as a whole record, and it is written back byte for byte.
TEST(HistoryLineTest, AnOlderLineReadsTheSame) {
    const std::string older =
        "{\"started\":\"2026-12-17T04:16:22Z\",\"ended\":\"2026-12-17T04:16:29Z\","
        "\"program\":\"tarvik-cli 2.0\",\"host\":\"h\",\"user\":\"u\",\"port\":\"COM7\","
        "\"device\":\"/dev/ttyUSB0\",\"foundAs\":\"bios\",\"versionBefore\":\"B1.3\","
        "\"versionAfter\":\"2.15\",\"baudRate\":115200,\"image\":\"A.img\",\"imageSize\":"
        "256,\"imageSha256\":\"ab\",\"dsp\":\"\",\"dspSize\":0,\"dspSha256\":\"\",\"result\":"
        "0,\"resultName\":\"UPDATE_OK\",\"deviceLeft\":\"firmware\",\"logFile\":\"/l.txt\"}";
    UpdateHistoryEntry read;
    ASSERT_TRUE(ParseHistoryLine(older, read));
    EXPECT_FALSE(read.begun);
    EXPECT_TRUE(read.id.empty());
    // Writing the parsed record back must reproduce the old line exactly, so an absent id and a
    // false begun mark add no keys, and field order matches.
    EXPECT_EQ(HistoryLine(read), older);
    // A record without an id stands as its own attempt.
    EXPECT_EQ(AttemptRecords({read}), (std::vector<size_t>{0}));
}

TEST(HistoryLineTest, TheBegunMarkAndTheIdComeBack) {
    UpdateHistoryEntry entry;
    entry.started = "x";
    entry.id = NewHistoryRecordId();
    entry.begun = true;
    // An id is 16 characters long, and two calls give different ids.
    EXPECT_EQ(entry.id.size(), 16u);
    EXPECT_NE(entry.id, NewHistoryRecordId());
    UpdateHistoryEntry read;
    ASSERT_TRUE(ParseHistoryLine(HistoryLine(entry), read));
    EXPECT_EQ(read.id, entry.id);
    EXPECT_TRUE(read.begun);
}

// A begun record stands for its attempt only until a whole one with its id
// comes, wherever in the history that one lies.
TEST(HistoryLineTest, ABegunRecordGivesWayToItsCompletion) {
    const auto record = [](const char* id, bool begun) {
        UpdateHistoryEntry entry;
        entry.id = id;
        entry.begun = begun;
        return entry;
    };
    const std::vector<UpdateHistoryEntry> entries = {
        record("", false),   record("a", true), record("b", true),
        record("c", true),   record("a", false), record("", true),
        record("c", false),  record("b", true)};
    // Traced: 0 has no id and is whole; 1 yields to the whole "a" at 4; 2 and 7 are both begun "b"
    // with no whole "b", so both stay; 3 yields to 6; 5 is begun but has no id to match, so it
    // stays.
    EXPECT_EQ(AttemptRecords(entries), (std::vector<size_t>{0, 2, 4, 5, 6, 7}));
}

TEST(HistoryLineTest, OnlyARunThatLeftTheDeviceAloneSaysItChangedNothing) {
    UpdateHistoryEntry update;
    update.started = "2026-12-17T04:12:33Z";
    update.resultName = "UPDATE_OK";
    const std::string updateLine = HistoryLine(update);
    // The key is written only when changed is false, so a true value leaves the line as it was
    // before the field existed.
    EXPECT_EQ(updateLine.find("\"changed\""), std::string::npos);
    UpdateHistoryEntry read;
    ASSERT_TRUE(ParseHistoryLine(updateLine, read));
    // A line without the key reads as changed.
    EXPECT_TRUE(read.changed);

    UpdateHistoryEntry current = update;
    current.resultName = kAlreadyCurrentName;
    current.changed = false;
    ASSERT_TRUE(ParseHistoryLine(HistoryLine(current), read));
    EXPECT_FALSE(read.changed);
    // kAlreadyCurrentName reads back as ALREADY_CURRENT with result 0.
    EXPECT_EQ(read.resultName, "ALREADY_CURRENT");
    EXPECT_EQ(read.result, 0);

    // A line written before the field existed reads as the update it was.
    ASSERT_TRUE(
        ParseHistoryLine("{\"started\":\"2026-12-01T10:00:00Z\",\"port\":\"COM5\",\"result\":0,"
                         "\"resultName\":\"UPDATE_OK\",\"versionAfter\":\"V2.15\"}",
                         read));
    EXPECT_TRUE(read.changed);
    EXPECT_EQ(read.versionAfter, "V2.15");
}

TEST(HistoryLineTest, OtherLinesAreNoEntries) {
    UpdateHistoryEntry read;
    // Each line here is refused: empty text, an object cut short, an array, and an object that has
    // none of the record's fields.
    EXPECT_FALSE(ParseHistoryLine("", read));
    EXPECT_FALSE(ParseHistoryLine("{\"started\":\"x\",", read));
    EXPECT_FALSE(ParseHistoryLine("[1,2]", read));
    EXPECT_FALSE(ParseHistoryLine("{\"notification\":\"WM_UPDATE_DONE\"}", read));
}

// A number in a record that no writer of ours gives: the line is refused as
// malformed rather than shown as some other number.
struct NumberCase {
    const char* name;
    // Spliced between the started field and the closing brace.
    const char* fields;  // after "started" in the line
    bool read;
    int result;
    uint64_t imageSize;
    // Lets gtest print the case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }
};

class HistoryNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HistoryNumberTest, ReadsWholeNumbersInRangeAndRefusesTheRest) {
    const NumberCase& c = GetParam();
    UpdateHistoryEntry read;
    // A value that no parse could give, so a case that reads the line but expects 0 shows that the
    // field was reset rather than left over.
    read.result = 99;
    ASSERT_EQ(ParseHistoryLine(std::string("{\"started\":\"x\",") + c.fields + "}", read), c.read);
    if (c.read) {
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.imageSize, c.imageSize);
    }
}

// Result must fit a 32-bit int, from -2^31 to 2^31-1. A float with no fractional part, such as
// 1.4e1, is taken as 14, while 14.5, 2147483648.0 and 1e308 are refused. A result given as text
// does not fail the line and leaves result at 0. Sizes accept up to 2^64-1, but neither -1 nor the
// double 1.8446744073709552e19, which equals 2^64. baudRate refuses 2^32.
INSTANTIATE_TEST_SUITE_P(
    OddValues, HistoryNumberTest,
    ::testing::Values(
        NumberCase{"LargestResult", "\"result\":2147483647", true, 2147483647, 0},
        NumberCase{"SmallestResult", "\"result\":-2147483648", true, -2147483647 - 1, 0},
        NumberCase{"ResultOverInt", "\"result\":2147483648", false, 0, 0},
        NumberCase{"ResultUnderInt", "\"result\":-2147483649", false, 0, 0},
        NumberCase{"HugeFloatResult", "\"result\":1e308", false, 0, 0},
        NumberCase{"HugeNegativeFloatResult", "\"result\":-1e308", false, 0, 0},
        NumberCase{"FractionalResult", "\"result\":14.5", false, 0, 0},
        NumberCase{"WholeFloatResult", "\"result\":1.4e1", true, 14, 0},
        NumberCase{"FloatJustOverInt", "\"result\":2147483648.0", false, 0, 0},
        NumberCase{"ResultAsText", "\"result\":\"14\"", true, 0, 0},
        NumberCase{"LargestSize", "\"result\":0,\"imageSize\":18446744073709551615", true, 0,
                   18446744073709551615ULL},
        NumberCase{"NegativeSize", "\"result\":0,\"imageSize\":-1", false, 0, 0},
        NumberCase{"FloatSizeOf2To64", "\"result\":0,\"imageSize\":1.8446744073709552e19",
                   false, 0, 0},
        NumberCase{"HugeDspSize", "\"result\":0,\"dspSize\":1e308", false, 0, 0},
        NumberCase{"HugeBaudRate", "\"result\":0,\"baudRate\":1e308", false, 0, 0},
        NumberCase{"BaudRateOverInt", "\"result\":0,\"baudRate\":4294967296", false, 0, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST(HistoryPathTest, LiesBesideTheLog) {
    // The history takes the log's folder with its own fixed file name; a log without a folder
    // gives a bare name.
    EXPECT_EQ(HistoryPathBeside("/var/x/TarvikUpdaterLog-COM5.txt"),
              "/var/x/TarvikUpdaterHistory.jsonl");
    EXPECT_EQ(HistoryPathBeside("log.txt"), "TarvikUpdaterHistory.jsonl");
}

TEST(AppendHistoryTest, RefusesALinkAndLeavesItsTargetAlone) {
    TempFolder folder("tarvik-history");
    const std::string target = folder.Path() + "/target";
    std::ofstream(target) << "keep\n";
    const std::string link = folder.Path() + "/" + kHistoryFileName;
    // The history's own name is made a link to another file, so any write through it would land in
    // that file.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A nonzero return means the append was refused.
    EXPECT_NE(AppendHistory(link, UpdateHistoryEntry{}), 0);
    std::ifstream file(target);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep\n");
}

// Eight programs add 100 lines each to one history at the same time: every
// line is whole and parses, and none is lost.
TEST(AppendHistoryTest, ParallelProgramsNeitherMixNorLoseLines) {
    constexpr int kWriters = 8;
    constexpr int kLinesEach = 100;
    TempFolder folder("tarvik-history");
    const std::string path = folder.Path() + "/" + kHistoryFileName;
    std::vector<std::unique_ptr<ChildProgram>> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.push_back(std::make_unique<ChildProgram>());
        // The helper's path comes from a build macro. It gets the history path, a writer name and
        // a line count.
        ASSERT_EQ(writers.back()->Start({TARVIK_HISTORY_HELPER_PATH, path,
                                         "W" + std::to_string(writer),
                                         std::to_string(kLinesEach)}),
                  0);
    }
    for (auto& writer : writers) {
        std::string output;
        std::string chunk;
        // Gathered until the child closes its output, so it can be shown if the exit code is not
        // 0.
        while (writer->Read(chunk)) {
            output += chunk;
        }
        EXPECT_EQ(writer->Wait(), 0) << output;
    }

    std::ifstream file(path);
    std::map<std::string, std::set<int>> seen;
    std::string line;
    int lines = 0;
    while (std::getline(file, line)) {
        ++lines;
        UpdateHistoryEntry entry;
        ASSERT_TRUE(ParseHistoryLine(line, entry)) << "line " << lines;
        // Every helper line carries a 3000-byte device field, long enough that interleaved writes
        // would show up as a broken line that fails to parse.
        EXPECT_EQ(entry.device, std::string(3000, 'x'));
        // The port holds the writer's name and result holds the line's index, so a false second
        // from insert means a duplicated line.
        EXPECT_TRUE(seen[entry.port].insert(entry.result).second);
    }
    // 800 lines in total, with none lost.
    EXPECT_EQ(lines, kWriters * kLinesEach);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kWriters));
    for (const auto& [writer, indices] : seen) {
        // Each writer must show all 100 distinct indices.
        EXPECT_EQ(indices.size(), static_cast<size_t>(kLinesEach)) << writer;
    }
}

}  // namespace
