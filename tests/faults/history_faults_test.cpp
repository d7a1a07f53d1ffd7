// Fault rows of tarvik-cli --history over a history that no run of ours
// wrote: a result far out of range, a field that would turn the table's text
// around, and a line of 60 MB. The real tarvik-cli reads it; each row has its
// own folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

const char* const kHistory = "TarvikUpdaterHistory.jsonl";
constexpr size_t kHugeLineBytes = 60u << 20;
// The reader's memory does not grow with a line's length: far below what
// holding the 60 MB line even once would take with the program around it.
constexpr long kMemoryBoundBytes = 200l << 20;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Record(const std::string& started, const std::string& more) {
    return "{\"started\":\"" + started + "\",\"port\":\"COM5\",\"device\":\"/dev/ttyUSB0\"," +
           more + "}\n";
}

class HistoryFault : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream file(folder.Path() + kHistory, std::ios::binary);
        file << Record("2026-12-17T04:12:33Z", "\"result\":0,\"resultName\":\"UPDATE_OK\"");
        file << Record("2026-12-17T05:00:00Z", "\"result\":1e308,\"resultName\":\"UPDATE_OK\"");
        file << Record("2026-12-17T06:00:00Z",
                       "\"image\":\"gnp.\xe2\x80\xae"
                       "exe.img\",\"result\":0,"
                       "\"resultName\":\"UPDATE_OK\"");
        // A line of 60 MB: the start of a record whose text runs on.
        file << "{\"started\":\"2026-12-17T07:00:00Z\",\"device\":\"";
        const std::string piece(1u << 20, 'y');
        for (size_t written = 0; written < kHugeLineBytes; written += piece.size()) {
            file << piece;
        }
        file << "\",\"result\":0}\n";
        file << Record("2026-12-17T08:00:00Z", "\"result\":14,\"resultName\":\"UPDATE_FAILED\"");
        ASSERT_TRUE(file.good());
    }

    // tarvik-cli --history, started through `launcher` when one is given.
    ProgramRun History(const std::vector<std::string>& launcher) {
        std::vector<std::string> command = launcher;
        for (const std::string& part :
             {std::string(TARVIK_CLI_PATH), std::string("--program-dir"), folder.Path(),
              std::string("--history"), std::string("--log"),
              folder.Path() + "TarvikUpdaterLog.txt"}) {
            command.push_back(part);
        }
        ChildOptions options;
        options.errPath = folder.Path() + "cli.err";
        return RunProgram(command, options);
    }

    // The table shows the three sound records, the override escaped, and says
    // which lines it left out and why.
    static void ExpectTheSoundRecordsShown(const ProgramRun& run) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out, "2026-12-17T04:12:33Z")) << run.out;
        EXPECT_TRUE(Contains(run.out, "gnp.\\u202eexe.img")) << run.out;
        EXPECT_TRUE(Contains(run.out, "2026-12-17T08:00:00Z")) << run.out;
        EXPECT_TRUE(Contains(run.out, "14 UPDATE_FAILED")) << run.out;
        EXPECT_FALSE(Contains(run.out, "\xe2\x80\xae")) << run.out;
        EXPECT_FALSE(Contains(run.out, "2026-12-17T05:00:00Z")) << run.out;
        EXPECT_FALSE(Contains(run.out, "-2147483648")) << run.out;
        EXPECT_FALSE(Contains(run.out, "yyyy"));
        EXPECT_EQ(run.OutLines().size(), 5u) << run.out;
        EXPECT_TRUE(Contains(run.err,
                             "1 lines of the history are longer than any update record "
                             "(over 1024 KiB) and are not shown."))
            << run.err;
        EXPECT_TRUE(
            Contains(run.err, "1 lines of the history are no update records and are not shown."))
            << run.err;
    }

    TempFolder folder;
};

// The memory the run took at its peak, as the system counted it for the
// children this test has waited for: the run of tarvik-cli alone.
TEST_F(HistoryFault, OddValuesAndAHugeLineAreReadInBoundedMemory) {
    const ProgramRun run = History({});
    ExpectTheSoundRecordsShown(run);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_GT(usage.ru_maxrss, 0);
    EXPECT_LT(usage.ru_maxrss * 1024l, kMemoryBoundBytes);
}

// The same history read with no more address space than the bound: a reader
// that held the line would fail to allocate.
TEST_F(HistoryFault, OddValuesAndAHugeLineAreReadWithinALimitedAddressSpace) {
#if TARVIK_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
    ExpectTheSoundRecordsShown(
        History({"/usr/bin/prlimit", "--as=" + std::to_string(kMemoryBoundBytes), "--"}));
}

}  // namespace
