#include "tests/support/devsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        char* end = nullptr;
        unsigned long value = std::strtoul(byte.c_str(), &end, 16);
        if (byte.size() != 2 || *end != '\0' || value > 0xFF) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// "RX addr=0000 sqc=1 crc=ok msg=2D 03 52 53 7E"
bool ParseReceivedLine(const std::string& line, DevsimReceivedMessage& out) {
    unsigned address = 0;
    int sqc = 0;
    char crc[8] = {};
    int consumed = 0;
    if (std::sscanf(line.c_str(), "RX addr=%4x sqc=%d crc=%7s msg=%n", &address, &sqc, crc,
                    &consumed) != 3 ||
        consumed == 0) {
        return false;
    }
    out.address = static_cast<uint16_t>(address);
    out.sequenceCounter = sqc;
    out.crcOk = std::strcmp(crc, "ok") == 0;
    out.message.clear();
    return ParseHexBytes(line.substr(static_cast<size_t>(consumed)), out.message);
}

}  // namespace

DevsimProcess::~DevsimProcess() {
    Stop();
    Cleanup();
}

const char* DevsimProcess::ProgramPath() {
    return TARVIK_DEVSIM_PATH;
}

std::string DevsimProcess::InWorkFolder(const std::string& name) const {
    return workFolder ? workFolder->Path() + name : std::string();
}

std::string DevsimProcess::FlashDumpPath() const {
    return InWorkFolder("flash.bin");
}

std::string DevsimProcess::MessageLogPath() const {
    return InWorkFolder("messages.log");
}

bool DevsimProcess::Start(Line line, const std::vector<std::string>& options, int readyTimeoutMs) {
    Stop();
    Cleanup();
    error.clear();

    try {
        workFolder = std::make_unique<TempFolder>("tarvik-devsim");
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }

    std::vector<std::string> args = {ProgramPath()};
    if (line == Line::Pty) {
        devicePath = InWorkFolder("tty");
        args.insert(args.end(), {"--pty", devicePath});
    } else {
        args.insert(args.end(), {"--tcp", "0"});
    }
    args.insert(args.end(), {"--flash-dump", FlashDumpPath(), "--message-log", MessageLogPath(),
                             "--exit-on-stdin-eof"});
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    // A test may hold pseudo-terminal slaves or sockets open without
    // close-on-exec; a simulator that inherited one would keep that line busy.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    stdinFd = inPipe[1];
    stdoutFd = outPipe[0];
    if (rc != 0) {
        error = std::string("posix_spawn: ") + std::strerror(rc);
        close(stdinFd);
        close(stdoutFd);
        stdinFd = stdoutFd = -1;
        return false;
    }
    pid = child;

    const auto deadline = Clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    std::string received;
    while (received.find('\n') == std::string::npos) {
        pollfd p{stdoutFd, POLLIN, 0};
        int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            error = "no READY line within " + std::to_string(readyTimeoutMs) + " ms";
            Stop();
            return false;
        }
        char chunk[256];
        ssize_t n = read(stdoutFd, chunk, sizeof chunk);
        if (n <= 0) {
            error = "tarvik-devsim ended before it was ready (exit status " +
                    std::to_string(Stop()) + ")";
            return false;
        }
        received.append(chunk, static_cast<size_t>(n));
    }
    std::string readyLine = received.substr(0, received.find('\n'));
    if (readyLine.rfind("READY pty=", 0) == 0) {
        slavePath = readyLine.substr(10);
    } else if (readyLine.rfind("READY tcp=", 0) == 0) {
        tcpPort = std::atoi(readyLine.c_str() + 10);
    } else {
        error = "unexpected first line: " + readyLine;
        Stop();
        return false;
    }
    return true;
}

int DevsimProcess::Stop(int timeoutMs) {
    if (stdinFd >= 0) {
        close(stdinFd);
        stdinFd = -1;
    }
    int result = -1;
    if (pid > 0) {
        kill(pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && RemainingMs(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (done == pid && WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        }
        pid = -1;
    }
    if (stdoutFd >= 0) {
        close(stdoutFd);
        stdoutFd = -1;
    }
    return result;
}

void DevsimProcess::Cleanup() {
    workFolder.reset();
    devicePath.clear();
    slavePath.clear();
    tcpPort = 0;
}

std::vector<uint8_t> DevsimProcess::ReadFlashDump() const {
    std::ifstream in(FlashDumpPath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::vector<std::string> DevsimProcess::ReadMessageLog() const {
    std::vector<std::string> lines;
    std::ifstream in(MessageLogPath());
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<DevsimReceivedMessage> DevsimProcess::ReceivedMessages() const {
    std::vector<DevsimReceivedMessage> messages;
    for (const std::string& line : ReadMessageLog()) {
        DevsimReceivedMessage message;
        if (ParseReceivedLine(line, message)) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

long long DevsimProcess::BytesReceived() const {
    for (const std::string& line : ReadMessageLog()) {
        long long received = 0;
        if (std::sscanf(line.c_str(), "END bytes-received=%lld ", &received) == 1) {
            return received;
        }
    }
    return -1;
}

bool DevsimProcess::WaitForLogLine(const std::function<bool(const std::string&)>& match,
                                   int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (const std::string& line : ReadMessageLog()) {
            if (match(line)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (RemainingMs(deadline) > 0);
    return false;
}
