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

// Gives COMn the device `target` through a private port-map folder (the
// TARVIK_DOSDEVICES variable), for as long as it lives.
class ScopedComPortMapping {
public:
    ScopedComPortMapping(int comPort, const std::string& target);
    ~ScopedComPortMapping();

    ScopedComPortMapping(const ScopedComPortMapping&) = delete;
    ScopedComPortMapping& operator=(const ScopedComPortMapping&) = delete;

private:
    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};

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

    explicit PtyDevice(int comPort);
    ~PtyDevice();

    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    int ComPort() const { return comPort_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Waits until a responder still running has returned, so that what it refers to
    // may go away once this returns.
    void SetResponder(Responder responder);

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

    int comPort_;
    int master_ = -1;
    std::string slavePath_;
    std::unique_ptr<ScopedComPortMapping> mapping_;

    std::vector<uint8_t> collecting_;
    bool inFrame_ = false;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedFrame> frames_;
    std::mutex responderMutex_;
    Responder responder_;
    std::mutex writeMutex_;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The wire form (stuffed, start to stop byte) of a frame carrying `message`.
std::vector<uint8_t> BuildWireFrame(const std::vector<uint8_t>& message, uint8_t sequenceCounter,
                                    bool damageCrc = false);
