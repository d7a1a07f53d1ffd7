#include "platform/posix_com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A close() of a terminal waits until the driver has sent everything queued, for
// up to half a minute on a stalled line. Close waits only as long as the written
// bytes need at the line's rate, plus this margin, and discards only what is
// still queued then.
constexpr int kDrainMarginMs = 20;
constexpr int kDrainLimitMs = 2000;
// After the driver's queue is empty the last bytes are still in the UART's FIFO
// or the adapter's chip, and on a pseudo-terminal still on their way to the
// other side; the settings stay until they would have left the wire, plus this
// (a USB adapter's own latency; a reader on the far side that is a moment late).
constexpr int kWireMarginMs = 20;

// The open ports as a process that ends at once must leave them: a fixed table
// that a signal handler can read without a lock. A slot's settings are written
// before its descriptor is published and the descriptor is withdrawn before the
// port closes.
constexpr int kReleaseSlots = 8;
constexpr int kSlotFree = -1;
constexpr int kSlotClaimed = -2;
struct ReleaseSlot {
    std::atomic<int> fd{kSlotFree};
    termios settings{};
};
ReleaseSlot releaseSlots[kReleaseSlots];

int PublishForRelease(int fd, const termios& settings) {
    for (int i = 0; i < kReleaseSlots; ++i) {
        int expected = kSlotFree;
        if (releaseSlots[i].fd.compare_exchange_strong(expected, kSlotClaimed)) {
            releaseSlots[i].settings = settings;
            releaseSlots[i].fd.store(fd, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void WithdrawFromRelease(int slot) {
    if (slot >= 0) {
        releaseSlots[slot].fd.store(kSlotFree, std::memory_order_release);
    }
}

bool ApplyFraming(const SerialLineSettings& s, termios* t) {
    speed_t speed = 0;
    if (!TerminalSpeedForRate(s.baudRate, &speed)) {
        return false;
    }
    cfmakeraw(t);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    switch (s.byteSize) {
        case 5:
            t->c_cflag |= CS5;
            break;
        case 6:
            t->c_cflag |= CS6;
            break;
        case 7:
            t->c_cflag |= CS7;
            break;
        case 8:
            t->c_cflag |= CS8;
            break;
        default:
            return false;
    }
    switch (s.parity) {
        case SerialLineSettings::kNoParity:
            break;
        case SerialLineSettings::kOddParity:
            t->c_cflag |= PARENB | PARODD;
            break;
        case SerialLineSettings::kEvenParity:
            t->c_cflag |= PARENB;
            break;
        case SerialLineSettings::kMarkParity:
            t->c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case SerialLineSettings::kSpaceParity:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return false;
    }
    switch (s.stopBits) {
        case SerialLineSettings::kOneStopBit:
            break;
        case SerialLineSettings::kTwoStopBits:
            t->c_cflag |= CSTOPB;
            break;
        default:
            return false;  // termios has no 1.5 stop bits
    }
    // DSR output flow control has no termios counterpart and stays off.
    if (s.ctsFlowControl) {
        t->c_cflag |= CRTSCTS;
    }
    if (s.xonXoffOutput) {
        t->c_iflag |= IXON;
    }
    if (s.xonXoffInput) {
        t->c_iflag |= IXOFF;
    }
    t->c_cflag |= CLOCAL | CREAD;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    return cfsetispeed(t, speed) == 0 && cfsetospeed(t, speed) == 0;
}

}  // namespace

bool TerminalSpeedForRate(uint32_t baudRate, speed_t* speed) {
    static constexpr struct {
        uint32_t rate;
        speed_t speed;
    } kSpeeds[] = {
        {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& entry : kSpeeds) {
        if (entry.rate == baudRate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

PosixComPort::~PosixComPort() {
    Close();
}

SerialOpenResult PosixComPort::Fail(SerialOpenStatus status, int error,
                                    const std::string& devicePath) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    haveSavedSettings = false;
    lowLatencySet = false;
    return SerialOpenResult{status, error, devicePath};
}

SerialOpenResult PosixComPort::Open(const std::string& devicePath,
                                    const SerialLineSettings& settings) {
    if (fd >= 0) {
        return SerialOpenResult{SerialOpenStatus::kAlreadyOpen, EBUSY, devicePath};
    }
    if (devicePath.empty()) {
        return Fail(SerialOpenStatus::kNoSuchDevice, ENOENT, devicePath);
    }
    fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Fail(SerialOpenStatusFromErrno(error), error, devicePath);
    }
    if (tcgetattr(fd, &savedSettings) != 0) {
        const int error = errno;
        return Fail(error == ENOTTY || error == EINVAL ? SerialOpenStatus::kNotATerminal
                                                       : SerialOpenStatusFromErrno(error),
                    error, devicePath);
    }
    // TIOCEXCL alone does not stop root; the advisory lock is what every instance
    // of this program honours, whoever runs it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return Fail(error == EWOULDBLOCK ? SerialOpenStatus::kInUse : SerialOpenStatus::kFailed,
                    error, devicePath);
    }
    ioctl(fd, TIOCEXCL);

    termios wanted = savedSettings;
    if (!ApplyFraming(settings, &wanted)) {
        ioctl(fd, TIOCNXCL);
        return Fail(SerialOpenStatus::kSettingsRefused, EINVAL, devicePath);
    }
    if (tcsetattr(fd, TCSANOW, &wanted) != 0) {
        const int error = errno;
        ioctl(fd, TIOCNXCL);
        return Fail(SerialOpenStatus::kSettingsRefused, error, devicePath);
    }
    // tcsetattr succeeds when any part was applied; the rate is what must hold.
    termios applied{};
    if (tcgetattr(fd, &applied) != 0 || cfgetospeed(&applied) != cfgetospeed(&wanted)) {
        tcsetattr(fd, TCSANOW, &savedSettings);
        ioctl(fd, TIOCNXCL);
        return Fail(SerialOpenStatus::kSettingsRefused, EINVAL, devicePath);
    }
    haveSavedSettings = true;
    baudRate = settings.baudRate;
    releaseSlot = PublishForRelease(fd, savedSettings);

    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        savedSerialFlags = serial.flags;
        serial.flags |= ASYNC_LOW_LATENCY;
        lowLatencySet = ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    // Only what the device sent before we came is stale. Flushing output here
    // would reach bytes that our own previous connection wrote just before it
    // closed: a pseudo-terminal discards them from the other side's queue.
    tcflush(fd, TCIFLUSH);

    return SerialOpenResult{SerialOpenStatus::kOk, 0, devicePath};
}

// The line's settings may change only once the last byte written has left it:
// the queue must empty (bounded by the wire time of what is queued, so that a
// stalled line cannot hang the close), then tcdrain waits for the driver's own
// notion of "sent", and last the wire time of everything written since open is
// waited out, which covers a FIFO the driver does not see and a pseudo-terminal,
// whose queue reads empty while the bytes still travel. A flush is only for a
// line that did not drain: on a pseudo-terminal it would throw away exactly the
// bytes just written.
void PosixComPort::DrainOutput() {
    if (baudRate == 0) {
        return;
    }
    int pending = 0;
    if (ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0) {
        const int64_t needMs = static_cast<int64_t>(pending) * 10 * 1000 / baudRate;
        const int limitMs =
            static_cast<int>(std::min<int64_t>(needMs + kDrainMarginMs, kDrainLimitMs));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                tcflush(fd, TCOFLUSH);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    tcdrain(fd);
    const auto wireEmpty = lineBusyUntil + std::chrono::milliseconds(kWireMarginMs);
    const auto now = std::chrono::steady_clock::now();
    if (lineBusyUntil.time_since_epoch().count() != 0 && wireEmpty > now) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(wireEmpty - now,
                                                          std::chrono::milliseconds(kDrainLimitMs)));
    }
}

void PosixComPort::Close() {
    if (fd < 0) {
        return;
    }
    WithdrawFromRelease(releaseSlot);
    releaseSlot = -1;
    DrainOutput();
    if (lowLatencySet) {
        serial_struct serial{};
        if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags = savedSerialFlags;
            ioctl(fd, TIOCSSERIAL, &serial);
        }
    }
    if (haveSavedSettings) {
        tcsetattr(fd, TCSANOW, &savedSettings);
    }
    // A pseudo-terminal's slave outlives our descriptor while its master is open;
    // left exclusive, nobody but root could open it again.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    fd = -1;
    haveSavedSettings = false;
    lowLatencySet = false;
    baudRate = 0;
    lineBusyUntil = {};
}

void ReleaseOpenSerialPortsAtOnce() {
    for (ReleaseSlot& slot : releaseSlots) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd >= 0) {
            tcsetattr(fd, TCSANOW, &slot.settings);
            ioctl(fd, TIOCNXCL);
        }
    }
}

int PosixComPort::Read(uint8_t* buffer, int maximum) {
    if (fd < 0 || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(maximum));
    if (n > 0) {
        return static_cast<int>(n);
    }
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR ? 0 : kLineLost;
    }
    // Nothing waiting and a line that hung up both read as 0 bytes; only the
    // hang-up is seen by poll.
    pollfd line{fd, POLLIN, 0};
    if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return kLineLost;
    }
    return 0;
}

int PosixComPort::Write(const uint8_t* bytes, int length) {
    if (fd < 0 || bytes == nullptr || length <= 0) {
        return 0;
    }
    const ssize_t n = ::write(fd, bytes, static_cast<size_t>(length));
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR ? 0 : kLineLost;
    }
    if (n > 0 && baudRate != 0) {
        // Ten bits a byte; the bytes follow those still on the wire.
        const auto now = std::chrono::steady_clock::now();
        lineBusyUntil = std::max(lineBusyUntil, now) +
                        std::chrono::microseconds(static_cast<int64_t>(n) * 10'000'000 / baudRate);
    }
    return static_cast<int>(n);
}
