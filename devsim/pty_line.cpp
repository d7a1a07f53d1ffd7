#include "devsim/pty_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kHangupPollMs = 5;

struct RateCode {
    int rate;
    speed_t code;
};
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool RateToCode(int rate, speed_t& code) {
    for (const RateCode& entry : kRates) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Create(const std::string& link, int initialRate,
                                         std::string& error) {
    std::unique_ptr<PtyLine> line(new PtyLine());
    line->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->master < 0) {
        error = SystemError("posix_openpt");
        return nullptr;
    }
    char name[128];
    if (grantpt(line->master) != 0 || unlockpt(line->master) != 0 ||
        ptsname_r(line->master, name, sizeof name) != 0) {
        error = SystemError("pseudo-terminal set-up");
        return nullptr;
    }
    line->slavePath = name;

    // Settings made through the master are the slave's. A program that saves
    // and restores the settings around its use (as the updater does) puts them
    // back to these, so the rate seen after it closed is the device's own.
    termios settings{};
    speed_t code = B9600;
    if (tcgetattr(line->master, &settings) != 0) {
        error = SystemError("tcgetattr");
        return nullptr;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (RateToCode(initialRate, code)) {
        cfsetispeed(&settings, code);
        cfsetospeed(&settings, code);
    }
    if (tcsetattr(line->master, TCSANOW, &settings) != 0) {
        error = SystemError("tcsetattr");
        return nullptr;
    }

    if (!link.empty()) {
        struct stat existing{};
        if (lstat(link.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode)) {
                error = link + " exists and is not a symbolic link; not replacing it";
                return nullptr;
            }
            if (unlink(link.c_str()) != 0) {
                error = SystemError(("unlink " + link).c_str());
                return nullptr;
            }
        }
        if (symlink(line->slavePath.c_str(), link.c_str()) != 0) {
            error = SystemError(("symlink " + link).c_str());
            return nullptr;
        }
        line->link = link;
    }
    return line;
}

PtyLine::~PtyLine() {
    if (!link.empty()) {
        // Only our own link goes: another simulator may have taken the name over.
        char target[256];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && slavePath == std::string(target, static_cast<size_t>(n))) {
            unlink(link.c_str());
        }
    }
    if (master >= 0) {
        close(master);
    }
}

int PtyLine::CurrentRate() const {
    termios settings{};
    if (tcgetattr(master, &settings) != 0) {
        return -1;
    }
    const speed_t code = cfgetospeed(&settings);
    for (const RateCode& entry : kRates) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return -1;
}

void PtyLine::AddPollFds(std::vector<pollfd>& fds, bool wantWrite) {
    // While hung up the master is always "ready"; the loop's interval takes over.
    fds.push_back(pollfd{hungUp ? -1 : master,
                         static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0});
}

int PtyLine::PollIntervalMs() const { return hungUp ? kHangupPollMs : -1; }

void PtyLine::CheckHangup(short revents) {
    const bool nowHungUp = (revents & POLLHUP) != 0 && (revents & POLLIN) == 0;
    if (nowHungUp && !hungUp) {
        // What the device sent and nobody read is gone with the closed port, as
        // on a real line; the next program to open the slave must not see it.
        // The slave keeps such bytes in its own input queue, which only a flush
        // on the slave empties. Should the next program open it meanwhile, only
        // the same stale bytes are lost; if it already holds the slave
        // exclusively, this open fails and the bytes stay.
        int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave >= 0) {
            tcflush(slave, TCIFLUSH);
            close(slave);
        }
    }
    hungUp = nowHungUp;
}

void PtyLine::Service(const pollfd* first, std::vector<ReceivedChunk>& received) {
    short revents = first->revents;
    if (hungUp) {
        pollfd probe{master, POLLIN, 0};
        revents = poll(&probe, 1, 0) > 0 ? probe.revents : 0;
    }
    while (revents & POLLIN) {
        ReceivedChunk chunk;
        // Read the rate first: the other side may restore its old settings
        // right after writing.
        chunk.rate = CurrentRate();
        chunk.bytes.resize(4096);
        ssize_t n = read(master, chunk.bytes.data(), chunk.bytes.size());
        if (n <= 0) {
            revents = n < 0 && errno == EIO ? POLLHUP : 0;
            break;
        }
        chunk.bytes.resize(static_cast<size_t>(n));
        received.push_back(std::move(chunk));
        pollfd probe{master, POLLIN, 0};
        revents = poll(&probe, 1, 0) > 0 ? probe.revents : 0;
    }
    CheckHangup(revents);
}

int PtyLine::Write(const uint8_t* bytes, int length) {
    if (hungUp) {
        return -1;
    }
    ssize_t n = write(master, bytes, static_cast<size_t>(length));
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    return static_cast<int>(n);
}
