/*
 * Runs a program as a child with posix_spawn, with stdin from /dev/null, stdout on a pipe, stderr
 * in a file, and the locale variables replaced by LC_ALL=C. ReadLine buffers pipe bytes in
 * pending, hands out whole lines and keeps each one in lines. Finish drains stdout first and only
 * then polls waitpid, killing the child once its deadline passes. Kill, also run by the
 * destructor, sends SIGKILL and reaps, so no child outlives the object.
 */
#include "tests/faults/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 so poll gets a zero timeout rather than a negative one, which would wait without
// limit.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The environment of this process, with the texts forced to English.
std::vector<std::string> EnglishEnvironment() {
    std::vector<std::string> entries;
    // Drops every LC_*, LANG= and LANGUAGE= entry so only the appended LC_ALL=C decides the
    // language; LANG=de_DE.UTF-8, for example, is left out.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LC_", 0) != 0 && text.rfind("LANG=", 0) != 0 &&
            text.rfind("LANGUAGE=", 0) != 0) {
            entries.push_back(text);
        }
    }
    entries.push_back("LC_ALL=C");
    return entries;
}

}  // namespace

CliProcess::~CliProcess() {
    Kill();
}

bool CliProcess::Start(const std::vector<std::string>& command, const std::string& errPath) {
    // argv and envp point into these strings' buffers, so args and environment must stay alive
    // until posix_spawn returns.
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = EnglishEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int outPipe[2];
    // O_CLOEXEC keeps the read end out of the child; the write end reaches it only through the
    // dup2 onto stdout.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed at once, so read sees end of file when the child's copy
    // closes.
    close(outPipe[1]);
    if (spawned != 0) {
        pid = -1;
        close(outPipe[0]);
        return false;
    }
    outFd = outPipe[0];
    return true;
}

bool CliProcess::ReadLine(std::string& line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Whole lines are served from pending before any new read, so several lines from one chunk
        // come back one per call.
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
        if (poll(&ready, 1, RemainingMs(deadline)) <= 0) {
            return false;
        }
        char chunk[512];
        const ssize_t n = read(outFd, chunk, sizeof chunk);
        // On end of file or a read error, a last line without a newline gets one, so the next pass
        // hands it out instead of dropping it.
        if (n <= 0) {
            close(outFd);
            outFd = -1;
            if (!pending.empty()) {
                pending += '\n';
            }
            continue;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

int CliProcess::Finish(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    // Stdout is drained before waiting, so a child blocked on a full pipe can still finish; a
    // ReadLine timeout just loops until the deadline.
    while (outFd >= 0 && RemainingMs(deadline) > 0) {
        ReadLine(line, RemainingMs(deadline));
    }
    while (pid > 0) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            // A child ended by a signal reports -1, the same as one killed here.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Polls every 10 ms; at the deadline the child is killed and -1 returned.
        if (RemainingMs(deadline) == 0) {
            Kill();
            return -1;
        }
        usleep(10000);
    }
    return -1;
}

void CliProcess::Kill() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (outFd >= 0) {
        close(outFd);
        outFd = -1;
    }
}
