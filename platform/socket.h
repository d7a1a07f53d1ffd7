#pragma once

// An owned stream socket descriptor. The system's socket layer needs no start-up
// call here, so there is no process-wide reference count to keep.
class Socket {
public:
    Socket() = default;
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual void Close();
    bool IsOpen() const { return sock >= 0; }

protected:
    int sock = -1;
};
