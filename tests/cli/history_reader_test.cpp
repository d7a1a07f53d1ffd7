// The history as tarvik-cli --history reads it: its lines taken from the file
// in bounded memory, and the table made of odd records.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/history_lines.h"
#include "cli/history_table.h"
#include "tests/support/temp_folder.h"
#include "update/update_history.h"

namespace {

// Binary mode, so the bytes land exactly as given, carriage returns included.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// longestLine is the cap handed to HistoryLines; overlong is how many lines over it are expected
// to be passed over rather than returned.
struct LinesCase {
    const char* name;
    std::string content;
    size_t longestLine;
    std::vector<std::string> lines;
    int overlong;
    friend void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }
};

class HistoryLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(HistoryLinesTest, GivesTheLinesAndPassesOverTheLongOnes) {
    const LinesCase& c = GetParam();
    TempFolder folder("tarvik-history-lines");
    const std::string path = folder.Path() + "history";
    WriteFile(path, c.content);
    FileChunks file;
    // A 1 GiB limit, so Open never refuses these files for their size.
    ASSERT_EQ(file.Open(path, 1u << 30), SmallFileStatus::kOk);
    HistoryLines lines(file, c.longestLine);
    std::vector<std::string> taken;
    std::string line;
    // Next fills line and returns false once the file is used up.
    while (lines.Next(line)) {
        taken.push_back(line);
    }
    EXPECT_EQ(lines.Status(), SmallFileStatus::kOk);
    EXPECT_EQ(taken, c.lines);
    // Overlong counts the lines that were skipped; none of them appears in taken.
    EXPECT_EQ(lines.Overlong(), c.overlong);
}

// Chunks are 64 KiB: lines are cut across them in the larger cases.
const std::string kLong(200000, 'x');

// Only '\n' ends a line, so '\r' stays in the line. A line of exactly longestLine bytes is kept,
// and one of a single byte more is skipped, even as the last line without an ending. In the two
// chunk cases the same 200000-byte line is kept under a cap of 300000 and skipped under 100000.
INSTANTIATE_TEST_SUITE_P(
    Contents, HistoryLinesTest,
    ::testing::Values(
        LinesCase{"Empty", "", 8, {}, 0},
        LinesCase{"LastLineWithoutEnd", "ab\ncd", 8, {"ab", "cd"}, 0},
        LinesCase{"EmptyLinesKept", "\n\nab\n", 8, {"", "", "ab"}, 0},
        LinesCase{"CarriageReturnsKept", "ab\r\n", 8, {"ab\r"}, 0},
        LinesCase{"ExactlyTheLongest", "12345678\n", 8, {"12345678"}, 0},
        LinesCase{"OneOverTheLongest", "123456789\nok\n", 8, {"ok"}, 1},
        LinesCase{"LongLastLineWithoutEnd", "ok\n123456789", 8, {"ok"}, 1},
        LinesCase{"LongLinesInARow", "123456789\n123456789\n123456789\nok", 8, {"ok"}, 3},
        LinesCase{"AcrossChunks", "a\n" + kLong + "\nb\n", 300000, {"a", kLong, "b"}, 0},
        LinesCase{"LongAcrossChunks", "a\n" + kLong + "\nb\n", 100000, {"a", "b"}, 1}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// A FileChunks that was never opened gives no lines and still reports kOk, not an error.
TEST(HistoryLinesTest, ANothingOpenIsAtItsEnd) {
    FileChunks file;
    HistoryLines lines(file, 8);
    std::string line;
    EXPECT_FALSE(lines.Next(line));
    EXPECT_EQ(lines.Status(), SmallFileStatus::kOk);
}

// tmpfile streams are written first, so each is rewound before it is read back to its end.
std::string ReadBack(FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, count);
    }
    return text;
}

struct TableCase {
    const char* name;
    std::string content;
    std::vector<std::string> shown;     // in the table
    std::vector<std::string> notShown;  // nowhere on stdout
    std::string said;                   // on stderr, or nothing when empty
    friend void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }
};

class HistoryTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(HistoryTableTest, ShowsOnlyWhatTheRecordsHoldEscaped) {
    const TableCase& c = GetParam();
    TempFolder folder("tarvik-history-table");
    const std::string path = folder.Path() + kHistoryFileName;
    WriteFile(path, c.content);
    // Temporary files take what PrintHistory writes as its stdout and its stderr, so both can be
    // searched afterwards.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    // Odd records do not make the command fail: it returns 0 in every case here.
    EXPECT_EQ(PrintHistory(path, false, "en", out, err), 0);
    const std::string shown = ReadBack(out);
    const std::string said = ReadBack(err);
    std::fclose(out);
    std::fclose(err);
    for (const std::string& part : c.shown) {
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in\n" << shown;
    }
    // notShown is searched in the whole of stdout, not only in the table's rows.
    for (const std::string& part : c.notShown) {
        EXPECT_EQ(shown.find(part), std::string::npos) << part << " in\n" << shown;
    }
    // An empty said means stderr must stay empty.
    if (c.said.empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// A well-formed record put before the odd ones, so the table always has one row to show.
const std::string kGood =
    "{\"started\":\"2026-12-17T04:12:33Z\",\"port\":\"COM5\",\"result\":0,"
    "\"resultName\":\"UPDATE_OK\"}\n";

INSTANTIATE_TEST_SUITE_P(
    OddRecords, HistoryTableTest,
    ::testing::Values(
        TableCase{"HugeResult",
                  kGood + "{\"started\":\"2026-12-18T01:00:00Z\",\"result\":1e308}\n",
                  {"2026-12-17T04:12:33Z", "0 UPDATE_OK"},
                  {"2026-12-18T01:00:00Z", "-2147483648"},
                  "1 lines of the history are no update records"},
        TableCase{"NegativeSize",
                  kGood + "{\"started\":\"2026-12-18T01:00:00Z\",\"result\":0,\"imageSize\":-1}\n",
                  {"2026-12-17T04:12:33Z"},
                  {"2026-12-18T01:00:00Z"},
                  "1 lines of the history are no update records"},
        TableCase{"RightToLeftOverride",
                  "{\"started\":\"x\",\"port\":\"COM5\\u202e\",\"device\":\"\xe2\x81\xa7/dev/a\","
                  "\"result\":0}\n",
                  {"COM5\\u202e", "\\u2067/dev/a"},
                  {"\xe2\x80\xae", "\xe2\x81\xa7"},
                  ""},
        TableCase{
            "OverlongLine",
            kGood + "{\"started\":\"" + std::string(2u << 20, 'y') + "\",\"result\":0}\n" + kGood,
            {"0 UPDATE_OK"},
            {"yyyy"},
            "1 lines of the history are longer than any update record (over 1024 KiB)"}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

}  // namespace
