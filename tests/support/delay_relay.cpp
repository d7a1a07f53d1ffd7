/*
 * Relays loopback TCP connections to a target port, holding each chunk read from either side for
 * half the round trip before writing it on. The constructor binds a listener on a kernel-chosen
 * port and starts Serve, which accepts clients and runs Relay for each on its own thread. Shutdown
 * sets stopping and writes one byte into stopPipe that nobody reads, so the pipe stays readable
 * and wakes every poll in every thread; Serve then joins the relay threads before the destructor
 * closes the descriptors.
 */
#include "tests/support/delay_relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One chunk as read, with the time it may be written on.
struct Held {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

// One direction of a connection: what was read and when it may go on.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Held> queue;
    bool ended = false;  // `from` has closed; the connection ends once the queue is out
};

int ConnectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    const int one = 1;
    // TCP_NODELAY turns off Nagle's algorithm, so each released chunk is sent at once and the only
    // delay is the one added here.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE in the test.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

DelayRelay::DelayRelay(int target, uint32_t roundTrip) : targetPort(target), roundTripMs(roundTrip) {
    if (pipe(stopPipe) != 0) {
        return;
    }
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address keeps port 0, so bind takes a free port and getsockname reads back which one.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        listener = -1;
        return;
    }
    port = ntohs(address.sin_port);
    thread = std::thread([this] { Serve(); });
}

DelayRelay::~DelayRelay() {
    stopping = true;
    if (stopPipe[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &stop, 1);
    }
    if (thread.joinable()) {
        thread.join();
    }
    for (const int fd : {listener, stopPipe[0], stopPipe[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void DelayRelay::Serve() {
    while (!stopping) {
        pollfd p[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // A wake by stopPipe or a failed poll goes back to the loop test, which sees stopping.
        if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0) {
            continue;
        }
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            ++accepted;
            connections.emplace_back([this, client] { Relay(client); });
        }
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
}

void DelayRelay::Relay(int client) {
    const int server = ConnectTo(targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // roundTripMs * 500 microseconds is half the round trip: 80 ms gives 40000 µs each way.
    const auto oneWay = std::chrono::microseconds(roundTripMs * 500);
    Direction up{client, server, {}, false};
    Direction down{server, client, {}, false};
    Direction* directions[2] = {&up, &down};
    std::vector<uint8_t> chunk(4096);
    // A side that closes ends the whole connection, as soon as what it sent
    // before has arrived at the other side.
    bool over = false;
    while (!stopping) {
        int timeoutMs = -1;
        const Clock::time_point now = Clock::now();
        for (Direction* d : directions) {
            // Every chunk is held for the same oneWay, so each queue is in due order and only its
            // front needs checking; a failed write drops the queue and ends that direction.
            while (!d->queue.empty() && d->queue.front().due <= now) {
                if (!WriteAll(d->to, d->queue.front().bytes)) {
                    d->queue.clear();
                    d->ended = true;
                }
                if (!d->queue.empty()) {
                    d->queue.pop_front();
                }
            }
            over = over || (d->ended && d->queue.empty());
            if (!d->queue.empty()) {
                // duration_cast truncates, so 1 ms is added to wake after the front is due rather
                // than just before: 2.6 ms left gives 3.
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      d->queue.front().due - now)
                                      .count() +
                                  1;
                timeoutMs = timeoutMs < 0 ? static_cast<int>(wait)
                                          : std::min(timeoutMs, static_cast<int>(wait));
            }
        }
        if (over) {
            break;
        }
        // A negative fd makes poll skip an ended side, so it is no longer read.
        pollfd p[3] = {{up.ended ? -1 : client, POLLIN, 0},
                       {down.ended ? -1 : server, POLLIN, 0},
                       {stopPipe[0], POLLIN, 0}};
        if (::poll(p, 3, timeoutMs) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so that recv reports the close or the error and
            // ends the direction.
            if (p[i].fd < 0 || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            Direction* d = directions[i];
            const ssize_t n = ::recv(d->from, chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                d->ended = true;
                continue;
            }
            d->queue.push_back(Held{Clock::now() + oneWay,
                                    std::vector<uint8_t>(chunk.begin(), chunk.begin() + n)});
        }
    }
    ::close(client);
    ::close(server);
}
