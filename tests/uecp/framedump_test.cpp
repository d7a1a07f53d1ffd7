/*
 * Runs the framedump program as a child process and checks its report. Log lines marked -> or <-,
 * with comma- or space-separated hex in either case, are reprinted in uppercase comma form with
 * their direction. Each is followed by its message, the CRC verdict and the meaning of any
 * acknowledgement code; other lines are skipped and a frame count ends the output. Raw binary
 * input is cut into frames at start and stop bytes, and unreadable, non-regular or oversized input
 * exits with status 2.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

struct Outcome {
    int status;
    std::string output;
};

// Runs the program in English with the given arguments and stdin, stderr into
// the output.
Outcome FramedumpRun(const std::vector<std::string>& arguments, const std::string& inPath) {
    std::vector<std::string> command = {TARVIK_FRAMEDUMP_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.inPath = inPath;
    options.errIntoOut = true;
    const ProgramRun run = RunProgram(command, options);
    // Stderr is merged into stdout, so anything left on the error stream fails the test.
    EXPECT_TRUE(run.err.empty()) << run.err;
    return {run.status, run.out};
}

// The program on the given input, or on the file named by `argument`.
Outcome Framedump(const std::string& input, const std::string& argument = "") {
    if (!argument.empty()) {
        // A named file is passed as the argument, and stdin is left unset.
        return FramedumpRun({argument}, {});
    }
    // Test cases run as parallel processes: each writes its own input file.
    const std::string inputFile =
        testing::TempDir() + "framedump_input_" + std::to_string(getpid());
    std::ofstream(inputFile, std::ios::binary) << input;
    const Outcome run = FramedumpRun({}, inputFile);
    // The input file is removed after the run, whatever the outcome.
    std::remove(inputFile.c_str());
    return run;
}

TEST(Framedump, LogLinesKeepTheirDirectionAndOtherLinesAreSkipped) {
    const Outcome run = Framedump(
        "-> FE,00,00,01,05,2D,03,52,53,7E,5A,E4,FF\n"
        "Detected baud rate: 9600\n"
        "<- fe 00 00 01 02 18 03 53 82 ff\n"
        "<- FE,00,00,01,02,18,00,63,E2,FF\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "-> FE,00,00,01,05,2D,03,52,53,7E,5A,E4,FF\n"
              "    message 2D,03,52,53,7E: CRC ok\n"
              "<- FE,00,00,01,02,18,03,53,82,FF\n"
              "    message 18,03: CRC ok, acknowledgement code 3: ACK - Message unknown\n"
              "<- FE,00,00,01,02,18,00,63,E2,FF\n"
              "    message 18,00: CRC error\n"
              "3 frames\n");
}

TEST(Framedump, RawBytesAreCutIntoFrames) {
    // The length is given because the bytes include NULs. The leading 0x12 and the 0x55 between
    // frames are dropped, and the FE 00 00 cut short by a new FE is not reported.
    const std::string raw("\x12\xFE\x00\x00\xFE\x00\x00\x01\x02\x18\x00\x63\xE1\xFF\x55\xFE\xFF",
                          17);
    const Outcome run = Framedump(raw);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "FE,00,00,01,02,18,00,63,E1,FF\n"
              "    message 18,00: CRC ok, acknowledgement code 0: No error\n"
              "FE,FF\n"
              "    message (none): CRC error\n"
              "2 frames\n");
}

TEST(Framedump, UnreadableFileIsAnError) {
    const Outcome run = Framedump("", "/nonexistent/capture");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("cannot read /nonexistent/capture"), std::string::npos);
}

// Input that never ends is not read without bound.
TEST(Framedump, EndlessInputIsRefused) {
    // As an argument, /dev/zero is refused before reading because it is not a regular file; as
    // stdin, it is read until the 64 MiB limit stops it.
    const Outcome file = Framedump("", "/dev/zero");
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.output.find("/dev/zero is not a file"), std::string::npos) << file.output;
    const Outcome piped = FramedumpRun({}, "/dev/zero");
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.output.find("larger than 64 MiB"), std::string::npos) << piped.output;
}

}  // namespace
