#pragma once

#include <string>

// A serial device server that speaks RFC 2217, run by a test in front of one
// serial device (a simulator's pseudo-terminal) on a free 127.0.0.1 port.
// Each kind has its own habits (ser2net, sredird), and the remote-line tests
// run against every kind.
class RemoteLineServer {
public:
    virtual ~RemoteLineServer() = default;

    // The program's name, for test names and messages.
    virtual const char* Name() const = 0;
    // Whether the program is installed.
    virtual bool Available() const = 0;
    // Serves `device` until Halt or Kill; false when it did not listen in
    // time (Error() says why).
    virtual bool Serve(const std::string& device) = 0;
    // Ends it in an orderly way (SIGTERM, SIGKILL when that is not enough).
    virtual void Halt() = 0;
    // Ends it at once, connections and all, as a crashing or switched-off
    // device server would.
    virtual void Kill() = 0;
    virtual int Port() const = 0;
    virtual const std::string& Error() const = 0;

    // "rfc2217://127.0.0.1:PORT"
    std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(Port()); }
};
