#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/auto_frame_buffer.h"
#include "io/frame_reader.h"

struct ClientFrame {
    bool valid = false;
    std::vector<uint8_t> message;
    uint8_t sequenceCounter = 0;
};

// The other end of the simulated device's line, built by hand for its tests: a
// pseudo-terminal slave opened like a serial port at a chosen rate, or a
// loopback TCP connection. Frames are built and cut by the updater's frame code.
class LineClient final : private FrameReader {
public:
    static std::unique_ptr<LineClient> OpenPty(const std::string& path, speed_t rate);
    static std::unique_ptr<LineClient> OpenTcp(int port);
    ~LineClient();

    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Send(const std::vector<uint8_t>& message, uint8_t sequenceCounter = 1);
    // Sets another rate on the pseudo-terminal at once, whatever is still on its
    // way.
    bool SetRate(speed_t rate);
    // Collects frames until count have arrived or timeoutMs has passed.
    std::vector<ClientFrame> Receive(size_t count, int timeoutMs);
    // True when the other end closed the line within timeoutMs.
    bool WaitForHangup(int timeoutMs);

private:
    explicit LineClient(int fd) : fd(fd), assembler(this) {}
    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) override;

    int fd;
    AutoFrameBuffer assembler;
    std::vector<ClientFrame> frames;
};
