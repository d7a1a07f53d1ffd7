#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// How a program started by a test sees the world.
struct ChildOptions {
    // Where stderr goes: this file, else stdout's pipe (errIntoOut), else the
    // test's own stderr.
    std::string errPath;
    bool errIntoOut = false;
    // Where stdin comes from; empty: /dev/null.
    std::string inPath;
    // Keeps stdin a pipe that stays open until CloseInput() (a program that
    // ends when its stdin ends then also ends when the test dies).
    bool inputPipe = false;
    // The locale the program runs in (LC_ALL, with LANG, LANGUAGE and every
    // other LC_ variable removed); empty: the test's own environment.
    std::string locale = "C";
    // More variables, NAME=value, set after the locale.
    std::vector<std::string> environment;
};

// One run of a program for a test: started without a shell, stdout read line by
// line while it runs, reaped whatever happens (a run that outlives its time is
// killed). It inherits no descriptor of the test but its three standard ones,
// so that a pseudo-terminal or socket the test holds stays the test's alone.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // command[0] is the program's path. errPath receives stderr; the program
    // runs in English with stdin at its end.
    bool Start(const std::vector<std::string>& command, const std::string& errPath);
    bool Start(const std::vector<std::string>& command, const ChildOptions& options);
    // Why Start failed.
    const std::string& Error() const { return error; }

    // The next line of stdout; false at its end or when timeoutMs passed first.
    bool ReadLine(std::string& line, int timeoutMs);

    // Reads stdout to its end and reaps the process. The exit status, or -1
    // when it had to be killed after timeoutMs or ended by a signal.
    int Finish(int timeoutMs);
    // Finish, with an end by a signal given as a shell gives it: 128 + the
    // signal. A program that ends itself with 130 after Ctrl-C and one that a
    // last Ctrl-C ends as it exits look the same to the user who pressed it.
    int FinishAsShellSees(int timeoutMs);

    // Closes stdin, sends SIGTERM and reaps the process, with SIGKILL after
    // timeoutMs. The exit status, or -1 when it was killed or not running.
    int Terminate(int timeoutMs);

    // Ends the stdin pipe of ChildOptions::inputPipe.
    void CloseInput();

    // The lines read so far, and all of stdout read so far as it came.
    const std::vector<std::string>& Lines() const { return lines; }
    const std::string& Output() const { return output; }
    pid_t Pid() const { return pid; }
    bool Running() const { return pid > 0; }
    // True once all of stdout has been read.
    bool OutputEnded() const { return outFd < 0 && pending.empty(); }

private:
    // Reads stdout to its end and reaps the process within timeoutMs; false
    // when it had to be killed.
    bool ReadToEndAndReap(int timeoutMs, int& status);
    // Reaps the process within timeoutMs; false when it still runs.
    bool Reap(int timeoutMs, int& status);
    void Kill();
    void CloseOutput();

    pid_t pid = -1;
    int inFd = -1;
    int outFd = -1;
    std::string pending;
    std::string output;
    std::vector<std::string> lines;
    std::string error;
};

// The name the fault matrix runs tarvik-cli by.
using CliProcess = ChildProcess;

// The whole of one run: exit status (-1 when killed or ended by a signal),
// stdout, and stderr when it went to a file (else Error() of a failed start).
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> OutLines() const;
};

// Runs command to its end (killed after timeoutMs).
ProgramRun RunProgram(const std::vector<std::string>& command, const ChildOptions& options,
                      int timeoutMs = 120000);
