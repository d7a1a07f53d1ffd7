/*
 * Test-side client that exchanges UECP frames with a simulated device over a raw pseudo-terminal
 * or a loopback TCP connection. Both factories wrap a nonblocking descriptor, which the destructor
 * closes. Send encodes a request into one stuffed frame and writes it. Receive polls and reads,
 * feeding bytes to the assembler, while OnFrame decodes each complete frame into the queue that
 * Receive drains. WaitForHangup discards input until the peer closes.
 */
#include "tests/devsim/line_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "uecp/uecp_frame.h"
#include "uecp/uecp_request.h"

// Returns null only if open fails; termios results are ignored, so a non-terminal path still
// yields a client.
std::unique_ptr<LineClient> LineClient::OpenPty(const std::string& path, speed_t rate) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    termios settings{};
    tcgetattr(fd, &settings);
    // Raw mode stops the line discipline from altering or buffering frame bytes.
    cfmakeraw(&settings);
    cfsetispeed(&settings, rate);
    cfsetospeed(&settings, rate);
    tcsetattr(fd, TCSANOW, &settings);
    return std::unique_ptr<LineClient>(new LineClient(fd));
}

std::unique_ptr<LineClient> LineClient::OpenTcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // One branch covers both socket and connect failure, closing fd only if it was created.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    // Nonblocking is set after connect, so connect itself blocks; F_SETFL also clears any other
    // status flags.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return std::unique_ptr<LineClient>(new LineClient(fd));
}

LineClient::~LineClient() { close(fd); }

bool LineClient::SetRate(speed_t rate) {
    termios settings{};
    return tcgetattr(fd, &settings) == 0 && cfsetispeed(&settings, rate) == 0 &&
           cfsetospeed(&settings, rate) == 0 && tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool LineClient::Send(const std::vector<uint8_t>& message, uint8_t sequenceCounter) {
    UECPRequest request;
    std::copy(message.begin(), message.end(), request.message);
    request.length = static_cast<int>(message.size());
    uint8_t wire[kMaxStuffedFrameLength];
    int length = 0;
    if (!BuildFrame(request, sequenceCounter, wire, length)) {
        return false;
    }
    // A short or failed write returns false with no retry.
    return write(fd, wire, static_cast<size_t>(length)) == length;
}

void LineClient::OnFrame(const uint8_t* frame, int length, AutoFrameBuffer*) {
    std::unique_ptr<FrameData> decoded = DecodeFrame(frame, length);
    frames.push_back(ClientFrame{
        decoded->valid, std::vector<uint8_t>(decoded->Data(), decoded->Data() + decoded->Size()),
        decoded->sequenceCounter});
}

std::vector<ClientFrame> LineClient::Receive(size_t count, int timeoutMs) {
    // With count 2 and 500 ms, the loop stops at two queued frames, the deadline, a poll timeout
    // or error, or EOF.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
        uint8_t buffer[1024];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        assembler.Feed(buffer, static_cast<int32_t>(n));
    }
    std::vector<ClientFrame> received;
    // Swapping empties the queue and returns every queued frame, which may be more or fewer than
    // count.
    received.swap(frames);
    return received;
}

bool LineClient::WaitForHangup(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A negative remainder becomes 0, so poll only checks; a timeout or poll error returns
        // false.
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            return true;
        }
        uint8_t buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // Read data is discarded; EOF or EIO counts as hangup, and other errors poll again.
        if (n == 0 || (n < 0 && errno == EIO)) {
            return true;
        }
    }
}
