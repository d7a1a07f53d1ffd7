#include "platform/interruption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/posix_com_port.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/wait.h"

namespace {

TEST(InterruptionWatchTest, TheFirstSignalIsOnlyNotedAndTold) {
    std::atomic<int> told{0};
    std::atomic<Interruption> which{Interruption::kNone};
    {
        InterruptionWatch watch([&](Interruption interruption) {
            which = interruption;
            ++told;
        });
        EXPECT_EQ(watch.Received(), Interruption::kNone);
        raise(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return told == 1; }, 10000));
        EXPECT_EQ(which, Interruption::kTerminate);
        EXPECT_EQ(watch.Received(), Interruption::kTerminate);
    }
    // The watch has ended: the signals are the system's again.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_EQ(told, 1);
}

struct SignalRow {
    int signal;
    Interruption interruption;
};

class EverySignalThatAsksToStop : public testing::TestWithParam<SignalRow> {};

// A hang-up (the terminal closed) or Ctrl-\ stops in order like SIGTERM does.
TEST_P(EverySignalThatAsksToStop, IsNotedAsItsInterruption) {
    const SignalRow row = GetParam();
    std::atomic<Interruption> which{Interruption::kNone};
    InterruptionWatch watch([&](Interruption interruption) { which = interruption; });
    raise(row.signal);
    ASSERT_TRUE(WaitUntil([&] { return which != Interruption::kNone; }, 10000));
    EXPECT_EQ(which, row.interruption);
    EXPECT_EQ(watch.Received(), row.interruption);
}

INSTANTIATE_TEST_SUITE_P(Signals, EverySignalThatAsksToStop,
                         testing::Values(SignalRow{SIGINT, Interruption::kInterrupt},
                                         SignalRow{SIGTERM, Interruption::kTerminate},
                                         SignalRow{SIGHUP, Interruption::kHangUp},
                                         SignalRow{SIGQUIT, Interruption::kQuit}),
                         [](const testing::TestParamInfo<SignalRow>& info) {
                             return std::to_string(info.param.signal);
                         });

// A reader that went away makes a write fail; the program goes on.
TEST(InterruptionWatchTest, ABrokenPipeFailsTheWriteAndNothingElse) {
    IgnoreBrokenPipes();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
}

TEST(InterruptionWatchTest, ExitStatusesAreTheShells) {
    EXPECT_EQ(InterruptionExitStatus(Interruption::kInterrupt), 130);
    EXPECT_EQ(InterruptionExitStatus(Interruption::kTerminate), 143);
    EXPECT_EQ(InterruptionExitStatus(Interruption::kHangUp), 129);
    EXPECT_EQ(InterruptionExitStatus(Interruption::kQuit), 131);
    EXPECT_EQ(InterruptionExitStatus(Interruption::kNone), 0);
}

// A second Ctrl-C ends the process at once, and a serial port it still holds
// has its settings back and no exclusive mark (which would keep every user but
// root out of a pseudo-terminal for as long as its other side lives).
TEST(InterruptionWatchTest, ASecondSignalEndsAtOnceAndGivesTheOpenPortBack) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    const int master = pty.Master();
    const std::string slave = pty.SlavePath();
    termios before{};
    ASSERT_EQ(tcgetattr(master, &before), 0);

    const pid_t child = fork();
    if (child == 0) {
        PosixComPort port;
        SerialLineSettings settings = DefaultSerialLineSettings();
        settings.SetBaudRate(115200);
        if (!port.Open(slave, settings).Ok()) {
            _exit(2);
        }
        std::atomic<bool> told{false};
        InterruptionWatch watch([&told](Interruption) { told = true; });
        raise(SIGINT);
        if (!WaitUntil([&told] { return told.load(); }, 10000)) {
            _exit(3);
        }
        raise(SIGINT);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);

    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
}

// What the program does with its second interruption, and how the process
// ends then.
struct SecondRow {
    const char* name;
    SecondInterruption answer;  // what the last words return
    bool hang;                  // the last words never end: a third interruption comes
    int exitStatus;
    friend void PrintTo(const SecondRow& row, std::ostream* out) { *out << row.name; }
};

class ASecondInterruption : public testing::TestWithParam<SecondRow> {};

// The last words run after the ports are back, on the watch's thread while the
// program's other threads go on; kEndNow ends the process with the signal's
// status, kEndingInOrder leaves the end to the program, and a third
// interruption ends it at once whatever the last words do.
TEST_P(ASecondInterruption, GetsItsLastWordsAndEndsAsTheyAsk) {
    const SecondRow row = GetParam();
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(said[0]);
        std::atomic<bool> told{false};
        std::atomic<bool> saying{false};
        std::atomic<bool> answered{false};
        InterruptionWatch watch([&told](Interruption) { told = true; },
                                [&](Interruption interruption) {
                                    saying = true;
                                    const char word =
                                        interruption == Interruption::kInterrupt ? 'i' : '?';
                                    [[maybe_unused]] const ssize_t ignored =
                                        write(said[1], &word, 1);
                                    while (row.hang) {
                                        std::this_thread::sleep_for(std::chrono::seconds(1));
                                    }
                                    answered = true;
                                    return row.answer;
                                });
        raise(SIGINT);
        if (!WaitUntil([&told] { return told.load(); }, 10000)) {
            _exit(3);
        }
        raise(SIGINT);
        if (!WaitUntil([&saying] { return saying.load(); }, 10000)) {
            _exit(4);
        }
        if (row.hang) {
            raise(SIGINT);
        }
        // The watch ends the process, or, told that the program ends in order,
        // leaves it running: it ends itself a moment later.
        while (row.answer == SecondInterruption::kEndNow || !answered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        _exit(5);
    }
    close(said[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char word = 0;
    EXPECT_EQ(read(said[0], &word, 1), 1);
    close(said[0]);
    EXPECT_EQ(word, 'i');
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    LastWords, ASecondInterruption,
    testing::Values(SecondRow{"EndNow", SecondInterruption::kEndNow, false, 130},
                    SecondRow{"EndingInOrder", SecondInterruption::kEndingInOrder, false, 5},
                    SecondRow{"ThirdWhileSaying", SecondInterruption::kEndNow, true, 130}),
    [](const testing::TestParamInfo<SecondRow>& info) { return info.param.name; });

}  // namespace
