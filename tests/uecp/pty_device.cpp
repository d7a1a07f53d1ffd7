/*
 * Plays a serial device on the master side of a pseudo-terminal for tests. BuildWireFrame lays out
 * and stuffs the frames the device sends. A thread started by the constructor reads the master,
 * cuts the byte stream into frames, decodes them and stores them. The test thread reads what was
 * stored through Frames and WaitForFrames, while the responder, if set, runs on the device thread
 * after each frame is stored and may write replies. Separate locks guard the stored frames, the
 * responder and writes, so the test thread and a responder can both send.
 */
#include "tests/uecp/pty_device.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/thread_priority.h"
#include "uecp/uecp_frame.h"

namespace {

// A byte of 0xFD or above would read as a control byte on the line, so it becomes 0xFD followed by
// its distance from 0xFD: 0xFD, 0xFE and 0xFF go out as FD 00, FD 01 and FD 02.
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
    // Two zero address bytes, the counter and a one-byte length, which wraps for a message over
    // 255 bytes; message {0x01, 0x02} with counter 0 gives a body starting 00 00 00 02 01 02.
    std::vector<uint8_t> body{0x00, 0x00, sequenceCounter, static_cast<uint8_t>(message.size())};
    body.insert(body.end(), message.begin(), message.end());
    uint16_t crc = UECPCrc16(body.data(), static_cast<int>(body.size()));
    if (damageCrc) {
        // Flipping one bit in each CRC byte makes the receiver's check fail while the frame keeps
        // its length.
        crc ^= 0x0101;
    }
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    // Only body and CRC are stuffed, so 0xFE and 0xFF appear on the wire only as the start and
    // stop bytes.
    std::vector<uint8_t> wire{0xFE};
    for (uint8_t byte : body) {
        AppendStuffed(wire, byte);
    }
    wire.push_back(0xFF);
    return wire;
}

PtyDevice::PtyDevice(int number) : comPort(number) {
    if (!pty.Ok() || !ports.Map(comPort, pty.SlavePath())) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // Started last, once terminal and port map exist, because Run reads the master at once.
    deviceThread = std::thread([this] { Run(); });
}

PtyDevice::~PtyDevice() {
    stopping = true;
    deviceThread.join();
}

void PtyDevice::SetResponder(Responder next) {
    // Deliver holds this lock while it calls the responder, so taking it here waits out a call in
    // progress; a responder must therefore not call this itself.
    std::lock_guard<std::mutex> running(responderLock);
    responder = std::move(next);
}

void PtyDevice::Send(const std::vector<uint8_t>& message, bool damageCrc) {
    WriteRaw(BuildWireFrame(message, 0, damageCrc));
}

void PtyDevice::SendWithCounter(uint8_t sequenceCounter, const std::vector<uint8_t>& message) {
    WriteRaw(BuildWireFrame(message, sequenceCounter));
}

void PtyDevice::WriteRaw(const std::vector<uint8_t>& bytes) {
    // The test thread and a responder on the device thread may write at the same time; the lock
    // keeps the bytes of two frames from interleaving.
    std::lock_guard<std::mutex> lock(writeLock);
    pty.Write(bytes);
}

std::vector<ReceivedFrame> PtyDevice::Frames() {
    std::lock_guard<std::mutex> lock(framesLock);
    return frames;
}

void PtyDevice::ClearFrames() {
    std::lock_guard<std::mutex> lock(framesLock);
    frames.clear();
}

bool PtyDevice::WaitForFrames(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(framesLock);
    // The predicate is checked before waiting and after each wake-up, so frames already there
    // count and spurious wake-ups are ignored; the count is of frames since the last ClearFrames.
    return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return frames.size() >= count; });
}

void PtyDevice::Run() {
    // A device answers in its own time, whatever else the machine is busy with.
    RaiseCurrentThreadPriorityForDevice();
    uint8_t buffer[512];
    while (!stopping) {
        pollfd pfd{pty.Master(), POLLIN, 0};
        const int ready = poll(&pfd, 1, 10);
        if (ready <= 0) {
            continue;
        }
        if ((pfd.revents & POLLIN) == 0) {
            // Nobody holds the slave side open: the master reports a hang-up.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const ssize_t n = read(pty.Master(), buffer, sizeof buffer);
        if (n > 0) {
            OnBytes(buffer, static_cast<int>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void PtyDevice::OnBytes(const uint8_t* bytes, int length) {
    // collecting and inFrame last across calls, so a frame split over several reads is put back
    // together; only the device thread touches them. Bytes before a start byte are dropped, and a
    // start byte inside a frame discards the partial one.
    for (int i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == 0xFE) {
            collecting.assign(1, byte);
            inFrame = true;
        } else if (inFrame) {
            collecting.push_back(byte);
            if (byte == 0xFF) {
                inFrame = false;
                Deliver(collecting);
            }
        }
    }
}

void PtyDevice::Deliver(const std::vector<uint8_t>& wire) {
    std::vector<uint8_t> plain;
    for (size_t i = 1; i + 1 < wire.size(); ++i) {
        // Start and stop bytes are skipped. 0xFD counts as an escape only when its follower is 0
        // to 2 and is not the stop byte; otherwise it is kept as it stands, so FD 01 turns back
        // into FE.
        if (wire[i] == 0xFD && i + 2 < wire.size() && wire[i + 1] <= 2) {
            plain.push_back(static_cast<uint8_t>(0xFD + wire[i + 1]));
            ++i;
        } else {
            plain.push_back(wire[i]);
        }
    }
    ReceivedFrame frame;
    frame.wire = wire;
    // Decoded, a frame is address (2), counter (1), length (1), message and CRC (2), so six bytes
    // is the least. When the length byte disagrees with the size, the frame is still stored with
    // address and counter, an empty message and crcOk false.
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
        std::lock_guard<std::mutex> lock(framesLock);
        frames.push_back(frame);
    }
    arrived.notify_all();
    std::lock_guard<std::mutex> running(responderLock);
    if (responder) {
        responder(frame, *this);
    }
}
