#pragma once

#include <memory>
#include <string>

#include "devsim/device_line.h"

// The device behind a TCP port on the loopback interface only, one peer at a
// time: a new connection replaces the previous one, as a new cable would.
class TcpLine : public DeviceLine {
public:
    // port 0 picks a free port. Null with error set on failure.
    static std::unique_ptr<TcpLine> Create(int port, std::string& error);
    ~TcpLine() override;

    void AddPollFds(std::vector<pollfd>& fds, bool wantWrite) override;
    void Service(const pollfd* first, std::vector<ReceivedChunk>& received) override;
    int PollIntervalMs() const override { return -1; }
    bool PeerPresent() const override { return client >= 0; }
    int Write(const uint8_t* bytes, int length) override;
    std::string ReadyText() const override { return "tcp=" + std::to_string(port); }

private:
    TcpLine() = default;
    void DropClient();

    int listener = -1;
    int client = -1;
    int port = 0;
};
