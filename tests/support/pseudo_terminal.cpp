/*
 * Opens a non-blocking pseudo-terminal master and records its slave's path. Write pushes bytes
 * into the master and retries while its buffer is full. Read gathers bytes through repeated short
 * ReadSome polls until enough have come or the time is up.
 */
#include "tests/support/pseudo_terminal.h"

#include "tests/support/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

PseudoTerminal::PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // grantpt and unlockpt must succeed before the slave can be opened; any failure leaves slave
    // empty, so Ok() reports false.
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
        char name[128] = {};
        if (ptsname_r(master, name, sizeof name) == 0) {
            slave = name;
        }
    }
}

PseudoTerminal::~PseudoTerminal() {
    CloseMaster();
}

void PseudoTerminal::CloseMaster() {
    if (master >= 0) {
        ::close(master);
        // Reset so that the destructor, after an explicit CloseMaster, closes nothing a second
        // time.
        master = -1;
    }
}

bool PseudoTerminal::Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < bytes.size() && MsSince(start) < 5000) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // Reached for EAGAIN (buffer full), EINTR or a write of 0 bytes: waits 1 ms and tries
            // again until 5 s have passed.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return done == bytes.size();
}

std::vector<uint8_t> PseudoTerminal::Read(size_t count, int timeoutMs) {
    std::vector<uint8_t> got;
    const auto start = std::chrono::steady_clock::now();
    // Each ReadSome takes up to 512 bytes, so the result can be longer than count; the 10 ms waits
    // let the overall timeout be checked between reads.
    while (got.size() < count && MsSince(start) < timeoutMs) {
        const std::vector<uint8_t> some = ReadSome(512, 10);
        got.insert(got.end(), some.begin(), some.end());
    }
    return got;
}

std::vector<uint8_t> PseudoTerminal::ReadSome(size_t maximum, int timeoutMs) {
    pollfd p{master, POLLIN, 0};
    // A timeout, or a hang-up or error without POLLIN, yields an empty vector.
    if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) {
        return {};
    }
    std::vector<uint8_t> got(maximum);
    const ssize_t n = ::read(master, got.data(), got.size());
    // A failing read shrinks the buffer to empty rather than to a negative size.
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
}
