/*
 * Runs tarvik-devsim as a ChildProcess and reads back what it leaves in its work folder. Start
 * makes a fresh folder, passes the paths of the flash dump and message log in it, and waits for
 * the READY line that names the pseudo-terminal or TCP port. Stop terminates through ChildProcess,
 * and the destructor stops the simulator before it releases the folder. The log readers re-read
 * the whole file on each call, so they see what the simulator has written so far.
 */
#include "tests/support/devsim_process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every whitespace-separated token must be exactly two hex digits: "2D 03" gives {0x2D, 0x03},
// while "2D3" or "G1" fails; empty text succeeds with nothing added.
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
    // sscanf counts only the three conversions, not %n; consumed stays 0 unless the literal "msg="
    // was reached. %7s leaves room for the terminator in crc.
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
    // Without a work folder every path in it is empty.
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
    ChildOptions childOptions;
    // An empty locale keeps the test's environment as it is; the stdin pipe keeps the simulator
    // alive until Stop closes it, as --exit-on-stdin-eof asks.
    childOptions.locale.clear();
    childOptions.inputPipe = true;
    if (!child.Start(args, childOptions)) {
        error = child.Error();
        return false;
    }

    std::string readyLine;
    if (!child.ReadLine(readyLine, readyTimeoutMs)) {
        // When stdout ended the simulator has exited, and Stop only reaps it to report its status;
        // otherwise it still runs and is stopped.
        if (child.OutputEnded()) {
            error = "tarvik-devsim ended before it was ready (exit status " +
                    std::to_string(Stop()) + ")";
        } else {
            error = "no READY line within " + std::to_string(readyTimeoutMs) + " ms";
            Stop();
        }
        return false;
    }
    if (readyLine.rfind("READY pty=", 0) == 0) {
        // Both prefixes are 10 characters long; "READY tcp=40123" gives port 40123, and text that
        // is not a number gives 0 from atoi.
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
    return child.Terminate(timeoutMs);
}

void DevsimProcess::Cleanup() {
    workFolder.reset();
    devicePath.clear();
    slavePath.clear();
    tcpPort = 0;
}

std::vector<uint8_t> DevsimProcess::ReadFlashDump() const {
    return ReadBytes(FlashDumpPath());
}

std::vector<std::string> DevsimProcess::ReadMessageLog() const {
    return ReadLines(MessageLogPath());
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
        // Only the first END line counts; -1 until the simulator has written one.
        if (std::sscanf(line.c_str(), "END bytes-received=%lld ", &received) == 1) {
            return received;
        }
    }
    return -1;
}

bool DevsimProcess::WaitForLogLine(const std::function<bool(const std::string&)>& match,
                                   int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A do-while checks the log at least once, even with a timeout of 0; each pass re-reads the
    // whole file and then sleeps 10 ms.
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
