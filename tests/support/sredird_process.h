#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/remote_line_server.h"
#include "tests/support/temp_folder.h"

// Runs sredird, the RFC 2217 server of Debian, in front of one serial device
// for a test. sredird serves one connection on its stdin and stdout, as inetd
// starts it; socat listens on a free 127.0.0.1 port and starts one sredird per
// connection. Each sredird takes the device's lock file (a private one) for as
// long as it serves, so a second client while one is served is turned away:
// its sredird ends at once and the connection closes. socat and every sredird
// it started form one process group, which dies with the test process.
class SredirdProcess : public RemoteLineServer {
public:
    SredirdProcess() = default;
    ~SredirdProcess() override;
    SredirdProcess(const SredirdProcess&) = delete;
    SredirdProcess& operator=(const SredirdProcess&) = delete;

    const char* Name() const override { return "sredird"; }
    bool Available() const override;
    bool Serve(const std::string& device) override;
    void Halt() override;
    void Kill() override;
    int Port() const override { return port; }
    const std::string& Error() const override { return error; }

private:
    bool ServeOnPort(const std::string& device, int tryPort);
    void Signal(int signalNumber);

    pid_t group = -1;
    int port = 0;
    TempFolder folder{"tarvik-sredird"};
    std::string error;
};
