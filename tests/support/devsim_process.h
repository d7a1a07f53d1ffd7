#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

// One frame as the simulated device received it, taken from its message log.
struct DevsimReceivedMessage {
    uint16_t address = 0;
    int sequenceCounter = 0;
    bool crcOk = false;
    std::vector<uint8_t> message;
};

// Runs tarvik-devsim for a test: a private working folder for its pseudo-terminal
// link, flash dump and message log, the READY handshake, and a stop that always
// reaps the process. The simulator also ends by itself when this process dies,
// because its stdin is a pipe that closes then. It raises itself to real-time
// priority where permitted: a real encoder answers in its own time, whatever
// else the PC is busy with, and the tests run side by side.
class DevsimProcess {
public:
    enum class Line { Pty, Tcp };

    DevsimProcess() = default;
    ~DevsimProcess();

    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // Starts the simulator on a pseudo-terminal (linked as DevicePath()) or on a
    // free loopback port, with the given options added (for example
    // {"--rate", "2400", "--nack", "3:17:3"}). False when it did not report
    // READY within readyTimeoutMs; Error() says why.
    bool Start(Line line, const std::vector<std::string>& options = {}, int readyTimeoutMs = 10000);

    // SIGTERM, then wait (SIGKILL after timeoutMs). Returns the exit status, or
    // -1 when it had to be killed or was not running.
    int Stop(int timeoutMs = 10000);

    bool Running() const { return child.Running(); }
    pid_t Pid() const { return child.Pid(); }
    const std::string& Error() const { return error; }

    // The symlink to the pseudo-terminal's slave (pty line) and the slave itself.
    const std::string& DevicePath() const { return devicePath; }
    const std::string& SlavePath() const { return slavePath; }
    int TcpPort() const { return tcpPort; }

    std::string FlashDumpPath() const;
    std::string MessageLogPath() const;

    // The whole 1 MiB flash image as last written (empty when there is none).
    std::vector<uint8_t> ReadFlashDump() const;
    std::vector<std::string> ReadMessageLog() const;
    // The RX lines of the message log, in order.
    std::vector<DevsimReceivedMessage> ReceivedMessages() const;
    // Every byte the simulator took in over its line, as its END line says once
    // it has ended; -1 before that.
    long long BytesReceived() const;
    // Polls the message log until a line satisfies match.
    bool WaitForLogLine(const std::function<bool(const std::string&)>& match, int timeoutMs) const;

    static const char* ProgramPath();

private:
    void Cleanup();
    std::string InWorkFolder(const std::string& name) const;

    ChildProcess child;
    std::unique_ptr<TempFolder> workFolder;
    std::string devicePath;
    std::string slavePath;
    int tcpPort = 0;
    std::string error;
};
