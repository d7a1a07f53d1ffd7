/*
 * Starts a test's program with posix_spawn, gives it stdin from a file, /dev/null or a pipe, and
 * collects its stdout through a pipe that ReadLine drains into whole lines while keeping the raw
 * text in output. Finish and its variants read stdout to its end before they reap, so the child
 * never blocks on a full pipe while it is being waited for. Start, Terminate and the destructor
 * all go through Kill, which SIGKILLs and waits for any child still in pid and closes both pipe
 * ends, so one object can serve many runs.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// "LANG=" keeps its '=' so that LANGUAGE=... does not match it and needs its own prefix; any LC_
// name, LC_ALL included, matches.
bool IsLocaleVariable(const std::string& entry) {
    return entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 ||
           entry.rfind("LANGUAGE=", 0) == 0;
}

// This process's environment as the child gets it.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // With locale "C", LANG=en_US.UTF-8 and LC_CTYPE=... are dropped and one LC_ALL=C is
        // appended below; an empty locale keeps every entry.
        if (options.locale.empty() || !IsLocaleVariable(text)) {
            entries.push_back(text);
        }
    }
    if (!options.locale.empty()) {
        entries.push_back("LC_ALL=" + options.locale);
    }
    for (const std::string& added : options.environment) {
        // The prefix keeps its '=', so FOO=1 removes an inherited FOO=... but not FOOBAR=...;
        // added entries thus override both the inherited environment and the locale.
        const std::string name = added.substr(0, added.find('=') + 1);
        std::erase_if(entries, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        entries.push_back(added);
    }
    return entries;
}

// The pointers point into the strings' own buffers, so texts must outlive them unchanged until
// posix_spawn has used them; the trailing null ends the array as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& command, const std::string& errPath) {
    ChildOptions options;
    options.errPath = errPath;
    return Start(command, options);
}

bool ChildProcess::Start(const std::vector<std::string>& command, const ChildOptions& options) {
    Kill();
    pending.clear();
    output.clear();
    lines.clear();
    error.clear();
    if (command.empty()) {
        error = "no program";
        return false;
    }
    std::vector<std::string> args = command;
    std::vector<char*> argv = Pointers(args);
    std::vector<std::string> environment = ChildEnvironment(options);
    std::vector<char*> envp = Pointers(environment);

    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int inPipe[2] = {-1, -1};
    if (options.inputPipe && pipe2(inPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.inputPipe) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
        const std::string in = options.inPath.empty() ? "/dev/null" : options.inPath;
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    if (!options.errPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else if (options.errIntoOut) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDERR_FILENO);
    }
    // Closes every descriptor from 3 up in the child, so only stdin, stdout and stderr survive
    // whatever the test holds open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // argv[0] is used as the path as given, with no PATH search; posix_spawn reports failure in
    // its return value, not in errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reading stdout would never see end of file after the
    // child exits.
    close(outPipe[1]);
    if (options.inputPipe) {
        close(inPipe[0]);
    }
    if (spawned != 0) {
        error = "posix_spawn " + command[0] + ": " + std::strerror(spawned);
        pid = -1;
        close(outPipe[0]);
        if (options.inputPipe) {
            close(inPipe[1]);
        }
        return false;
    }
    outFd = outPipe[0];
    inFd = inPipe[1];
    return true;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    // Lines already buffered return without waiting; otherwise poll waits only for the time left
    // until this deadline, and a timeout returns false with any partial line kept in pending.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            lines.push_back(line);
            return true;
        }
        if (outFd < 0) {
            return false;
        }
        pollfd ready{outFd, POLLIN, 0};
        const int polled = poll(&ready, 1, RemainingMs(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        char chunk[512];
        const ssize_t n = read(outFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a read error closes the pipe; a last line without a newline gets one in
        // pending (not in output) so the next pass returns it, and an empty pending then returns
        // false.
        if (n <= 0) {
            CloseOutput();
            if (!pending.empty()) {
                pending += '\n';
            }
            continue;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        output.append(chunk, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::ReadToEndAndReap(int timeoutMs, int& status) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    // Each ReadLine gets only the time left, so a child that never closes stdout still ends this
    // loop at the deadline.
    while (outFd >= 0 && RemainingMs(deadline) > 0) {
        ReadLine(line, RemainingMs(deadline));
    }
    // A child that has not exited within what is left of timeoutMs is killed, and the run fails.
    if (!Reap(RemainingMs(deadline), status)) {
        Kill();
        return false;
    }
    return true;
}

int ChildProcess::Finish(int timeoutMs) {
    int status = 0;
    if (!ReadToEndAndReap(timeoutMs, status)) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::FinishAsShellSees(int timeoutMs) {
    int status = 0;
    if (!ReadToEndAndReap(timeoutMs, status)) {
        return -1;
    }
    if (WIFSIGNALED(status)) {
        // A shell reports death by signal N as 128 + N: SIGINT (2) gives 130, the same as a
        // program that exits with 130 itself.
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::Terminate(int timeoutMs) {
    // Closing stdin first lets a program that ends at its stdin's end exit by itself; Kill
    // afterwards SIGKILLs one that outlived timeoutMs and closes stdout.
    CloseInput();
    int result = -1;
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        if (Reap(timeoutMs, status)) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    Kill();
    return result;
}

void ChildProcess::CloseInput() {
    if (inFd >= 0) {
        close(inFd);
        inFd = -1;
    }
}

bool ChildProcess::Reap(int timeoutMs, int& status) {
    if (pid <= 0) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // WNOHANG returns 0 while the child runs, so this polls every 5 ms; an error other than
        // EINTR also clears pid, but only a reaped child returns true.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            pid = -1;
            return done > 0;
        }
        if (RemainingMs(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Kill() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    CloseInput();
    CloseOutput();
}

void ChildProcess::CloseOutput() {
    if (outFd >= 0) {
        close(outFd);
        outFd = -1;
    }
}

std::vector<std::string> ProgramRun::OutLines() const {
    std::vector<std::string> split;
    std::istringstream stream(out);
    // getline splits at '\n', so a trailing newline adds no empty last line: "a\nb\n" gives {"a",
    // "b"}.
    for (std::string line; std::getline(stream, line);) {
        split.push_back(line);
    }
    return split;
}

ProgramRun RunProgram(const std::vector<std::string>& command, const ChildOptions& options,
                      int timeoutMs) {
    ProgramRun run;
    ChildProcess child;
    if (!child.Start(command, options)) {
        run.err = child.Error();
        return run;
    }
    run.status = child.Finish(timeoutMs);
    run.out = child.Output();
    if (!options.errPath.empty()) {
        run.err = ReadText(options.errPath);
    }
    return run;
}
