#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One run of a program (tarvik-cli) for the fault matrix: English texts, stdin
// not a terminal, stdout read line by line while it runs, stderr kept in a file.
// The process is always reaped: a run that outlives its time is killed.
class CliProcess {
public:
    CliProcess() = default;
    ~CliProcess();

    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // command[0] is the program's path. errPath receives stderr.
    bool Start(const std::vector<std::string>& command, const std::string& errPath);

    // The next line of stdout; false at its end or when timeoutMs passed first.
    bool ReadLine(std::string& line, int timeoutMs);

    // Reads stdout to its end and reaps the process. The exit status, or -1
    // when it had to be killed after timeoutMs or ended by a signal.
    int Finish(int timeoutMs);

    const std::vector<std::string>& Lines() const { return lines; }
    pid_t Pid() const { return pid; }
    // True once all of stdout has been read.
    bool OutputEnded() const { return outFd < 0 && pending.empty(); }

private:
    void Kill();

    pid_t pid = -1;
    int outFd = -1;
    std::string pending;
    std::vector<std::string> lines;
};
