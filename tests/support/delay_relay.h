#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 that holds every chunk for half the round trip in
// each direction, as a slow link to a remote site would: a client that connects
// to Port() is connected to the target, each connection on its own thread. This
// machine's kernel has no netem, so the delay is made here.
class DelayRelay {
public:
    DelayRelay(int targetPort, uint32_t roundTripMs);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool Ok() const { return listener >= 0; }
    int Port() const { return port; }
    // How many connections clients have made so far.
    int Connections() const { return accepted.load(); }

private:
    void Serve();
    void Relay(int client);

    int targetPort;
    uint32_t roundTripMs;
    int listener = -1;
    int port = 0;
    int stopPipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::thread thread;
    std::vector<std::thread> connections;  // touched by `thread` only
};
