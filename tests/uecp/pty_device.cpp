#include "tests/uecp/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "uecp/uecp_frame.h"

namespace {

void AppendStuffed(std::vector<uint8_t>& out, uint8_t byte) {
    if (byte >= 0xFD) {
        out.push_back(0xFD);
        out.push_back(static_cast<uint8_t>(byte - 0xFD));
    } else {
        out.push_back(byte);
    }
}

}  // namespace

// Laid out and stuffed here rather than by the code under test, so the device
// side checks the handler against the frame format and not against itself.
std::vector<uint8_t> BuildWireFrame(const std::vector<uint8_t>& message, uint8_t sequenceCounter,
                                    bool damageCrc) {
    std::vector<uint8_t> body{0x00, 0x00, sequenceCounter, static_cast<uint8_t>(message.size())};
    body.insert(body.end(), message.begin(), message.end());
    uint16_t crc = UECPCrc16(body.data(), static_cast<int>(body.size()));
    if (damageCrc) {
        crc ^= 0x0101;
    }
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    std::vector<uint8_t> wire{0xFE};
    for (uint8_t byte : body) {
        AppendStuffed(wire, byte);
    }
    wire.push_back(0xFF);
    return wire;
}

ScopedComPortMapping::ScopedComPortMapping(int comPort, const std::string& target) {
    char folderTemplate[] = "/tmp/tarvik-handler-ports-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        throw std::runtime_error("no port-map folder");
    }
    folder_ = folderTemplate;
    std::filesystem::create_symlink(target, folder_ + "/com" + std::to_string(comPort));
    if (const char* previous = getenv("TARVIK_DOSDEVICES")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    setenv("TARVIK_DOSDEVICES", folder_.c_str(), 1);
}

ScopedComPortMapping::~ScopedComPortMapping() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    if (hadPrevious_) {
        setenv("TARVIK_DOSDEVICES", previous_.c_str(), 1);
    } else {
        unsetenv("TARVIK_DOSDEVICES");
    }
}

PtyDevice::PtyDevice(int comPort) : comPort_(comPort) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    slavePath_ = ptsname(master_);
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);

    mapping_ = std::make_unique<ScopedComPortMapping>(comPort, slavePath_);
    thread_ = std::thread([this] { Run(); });
}

PtyDevice::~PtyDevice() {
    stop_ = true;
    thread_.join();
    close(master_);
}

void PtyDevice::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> running(responderMutex_);
    responder_ = std::move(responder);
}

void PtyDevice::Send(const std::vector<uint8_t>& message, bool damageCrc) {
    WriteRaw(BuildWireFrame(message, 0, damageCrc));
}

void PtyDevice::SendWithCounter(uint8_t sequenceCounter, const std::vector<uint8_t>& message) {
    WriteRaw(BuildWireFrame(message, sequenceCounter));
}

void PtyDevice::WriteRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::vector<ReceivedFrame> PtyDevice::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void PtyDevice::ClearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

bool PtyDevice::WaitForFrames(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return frames_.size() >= count; });
}

void PtyDevice::Run() {
    uint8_t buffer[512];
    while (!stop_) {
        pollfd pfd{master_, POLLIN, 0};
        const int ready = poll(&pfd, 1, 10);
        if (ready <= 0) {
            continue;
        }
        if ((pfd.revents & POLLIN) == 0) {
            // Nobody holds the slave side open: the master reports a hang-up.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            OnBytes(buffer, static_cast<int>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void PtyDevice::OnBytes(const uint8_t* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == 0xFE) {
            collecting_.assign(1, byte);
            inFrame_ = true;
        } else if (inFrame_) {
            collecting_.push_back(byte);
            if (byte == 0xFF) {
                inFrame_ = false;
                Deliver(collecting_);
            }
        }
    }
}

void PtyDevice::Deliver(const std::vector<uint8_t>& wire) {
    std::vector<uint8_t> plain;
    for (size_t i = 1; i + 1 < wire.size(); ++i) {
        if (wire[i] == 0xFD && i + 2 < wire.size() && wire[i + 1] <= 2) {
            plain.push_back(static_cast<uint8_t>(0xFD + wire[i + 1]));
            ++i;
        } else {
            plain.push_back(wire[i]);
        }
    }
    ReceivedFrame frame;
    frame.wire = wire;
    if (plain.size() >= 6) {
        frame.address = static_cast<uint16_t>((plain[0] << 8) | plain[1]);
        frame.sequenceCounter = plain[2];
        const size_t mfl = plain[3];
        if (plain.size() == mfl + 6) {
            frame.message.assign(plain.begin() + 4, plain.begin() + 4 + static_cast<long>(mfl));
            const uint16_t crc = static_cast<uint16_t>((plain[4 + mfl] << 8) | plain[5 + mfl]);
            frame.crcOk = crc == UECPCrc16(plain.data(), static_cast<int>(mfl + 4));
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
    }
    arrived_.notify_all();
    std::lock_guard<std::mutex> running(responderMutex_);
    if (responder_) {
        responder_(frame, *this);
    }
}
