#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/port_map.h"
#include "tests/support/pseudo_terminal.h"

// One frame as the device side of the line received it.
struct ReceivedFrame {
    std::vector<uint8_t> wire;  // stuffed, start and stop byte included
    uint16_t address = 0;
    uint8_t sequenceCounter = 0;
    std::vector<uint8_t> message;  // element code first
    bool crcOk = false;
};

// Plays the device on the master side of a real pseudo-terminal. The slave side is
// given a COM number through a private port-map folder, so the handler opens it the
// way it opens a real port. A responder, called on the device's own thread for every
// frame received, decides what the device sends back.
class PtyDevice {
public:
    using Responder = std::function<void(const ReceivedFrame&, PtyDevice&)>;

    explicit PtyDevice(int number);
    ~PtyDevice();

    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    int ComPort() const { return comPort; }
    const std::string& SlavePath() const { return pty.SlavePath(); }

    // Waits until a responder still running has returned, so that what it refers to
    // may go away once this returns.
    void SetResponder(Responder next);

    // Sends one frame carrying `message` with sequence counter 0; with damageCrc
    // the CRC field is wrong.
    void Send(const std::vector<uint8_t>& message, bool damageCrc = false);
    // The same with the given sequence counter, as a device that echoes the
    // request's counter in its replies sends them.
    void SendWithCounter(uint8_t sequenceCounter, const std::vector<uint8_t>& message);
    void SendAck(uint8_t code) { Send({0x18, code}); }
    void WriteRaw(const std::vector<uint8_t>& bytes);

    std::vector<ReceivedFrame> Frames();
    void ClearFrames();
    // True once at least `count` frames have arrived.
    bool WaitForFrames(size_t count, int timeoutMs);

private:
    void Run();
    void OnBytes(const uint8_t* bytes, int length);
    void Deliver(const std::vector<uint8_t>& wire);

    int comPort;
    PseudoTerminal pty;
    PortMap ports;

    std::vector<uint8_t> collecting;
    bool inFrame = false;

    std::mutex framesLock;
    std::condition_variable arrived;
    std::vector<ReceivedFrame> frames;
    std::mutex responderLock;
    Responder responder;
    std::mutex writeLock;

    std::atomic<bool> stopping{false};
    std::thread deviceThread;
};

// A responder for the scope it is declared in: the device's thread calls it
// until the scope ends, so it must be gone before the variables of that scope
// which it uses. Declared after them, it is taken away first, and the device's
// lock orders its last call before their end.
class ScopedResponder {
public:
    ScopedResponder(PtyDevice& device, PtyDevice::Responder responder) : device(device) {
        device.SetResponder(std::move(responder));
    }
    ~ScopedResponder() { device.SetResponder(nullptr); }

    ScopedResponder(const ScopedResponder&) = delete;
    ScopedResponder& operator=(const ScopedResponder&) = delete;

private:
    PtyDevice& device;
};

// The wire form (stuffed, start to stop byte) of a frame carrying `message`.
std::vector<uint8_t> BuildWireFrame(const std::vector<uint8_t>& message, uint8_t sequenceCounter,
                                    bool damageCrc = false);
