#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/remote_line_server.h"
#include "tests/support/temp_folder.h"

// Runs ser2net, the serial device server, in front of one serial device for a
// test: its own configuration, pid file and output in a private folder, UUCP
// locking off, Telnet with RFC 2217 on a free 127.0.0.1 port (another port is
// tried when a racing program took the chosen one). The server dies with the
// test process.
class Ser2netProcess : public RemoteLineServer {
public:
    Ser2netProcess() = default;
    ~Ser2netProcess() override;
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // Whether the program is installed.
    static bool Installed();

    // Serves `device` (a pseudo-terminal's slave) with the line at 9600 8N1 until
    // a client sets it, with the connection's `options` of ser2net.yaml(5) given
    // as "name: value" lines (none: its defaults). False when it did not listen
    // within timeoutMs; Error() says why.
    bool Start(const std::string& device, const std::vector<std::string>& options = {},
               int timeoutMs = 10000);
    // SIGTERM, then wait (SIGKILL after timeoutMs).
    void Stop(int timeoutMs = 5000);
    // Ends it at once, as a crashing or switched-off device server would.
    void Kill() override;

    const char* Name() const override { return "ser2net"; }
    bool Available() const override { return Installed(); }
    bool Serve(const std::string& device) override { return Start(device); }
    void Halt() override { Stop(); }

    bool Running() const { return pid > 0; }
    // The server's process, for a test that stops and continues it.
    pid_t Pid() const { return pid; }
    int Port() const override { return port; }
    const std::string& Error() const override { return error; }
    // What the server wrote so far.
    std::string Output() const;

private:
    bool StartOnPort(const std::string& device, const std::vector<std::string>& options,
                     int tryPort, int timeoutMs);

    pid_t pid = -1;
    int port = 0;
    TempFolder folder{"tarvik-ser2net"};
    std::string error;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
int FreeLoopbackPort();

// Whether process `pid` itself listens on the 127.0.0.1 port (not another
// program that took the port first).
bool ProcessListensOn(pid_t pid, int port);

// A socket connected to the 127.0.0.1 port (the caller closes it), or -1.
int ConnectToLoopback(int port);

// Starts a device server for a test: `command` (its program's path first) with
// stdin at /dev/null and stdout and stderr into `outputPath`, killed when the
// test process dies; with `ownGroup` in a process group of its own, whose id
// is the returned pid. -1 when it could not be started.
pid_t StartServerProgram(const std::vector<std::string>& command, const std::string& outputPath,
                         bool ownGroup);
