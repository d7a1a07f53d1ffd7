#pragma once

#include <chrono>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "devsim/device_line.h"
#include "devsim/device_options.h"
#include "devsim/encoder_device.h"
#include "devsim/flash_memory.h"
#include "devsim/frame_codec.h"
#include "devsim/message_log.h"

struct SimulatorSettings {
    std::string flashDumpPath;  // empty: no dump
    bool exitOnStdinEof = false;
};

// The poll loop that joins a line to the device: it drops bytes sent at a rate
// the device does not listen at, paces both directions at the line's speed when
// asked, holds a late acknowledgement back while the device stays busy (frames
// heard meanwhile wait their turn) or one that goes out late while the device
// goes on, adds noise between frames, keeps the flash
// dump current, and stops on SIGTERM, SIGINT or (when asked) the end of stdin.
// As it ends it logs how many bytes crossed the line each way.
class Simulator {
public:
    using Clock = std::chrono::steady_clock;

    Simulator(const DeviceOptions& options, const SimulatorSettings& settings,
              std::unique_ptr<DeviceLine> line, MessageLog& log);

    // Returns the exit status.
    int Run();

private:
    struct PendingInput {
        Clock::time_point due;
        ReceivedChunk chunk;
        // The UART model: the chunk's rate is read from the line when it is due.
        bool judgeAtDue = false;
    };
    struct HeldReply {
        Clock::time_point due;
        OutgoingFrame frame;
    };

    Clock::duration ByteTime() const;
    static Clock::duration ByteTimeAt(int rate);
    void Receive(std::vector<ReceivedChunk>& chunks, Clock::time_point now);
    void Process(const ReceivedChunk& chunk, Clock::time_point now);
    void HandleHeardFrames(Clock::time_point now);
    void ReleaseHeldReplies(Clock::time_point now);
    // at: when the device had the reply ready.
    void Queue(const OutgoingFrame& frame, Clock::time_point at);
    void Transmit(Clock::time_point now);
    size_t PacedSliceSize() const;
    void UpdateDump(Clock::time_point now, bool force);
    // How long the loop may sleep; none: until a descriptor wakes it.
    std::optional<timespec> WaitTime(Clock::time_point now) const;

    const DeviceOptions& options;
    const SimulatorSettings& settings;
    std::unique_ptr<DeviceLine> line;
    MessageLog& log;
    FlashMemory flash;
    EncoderDevice device;
    FrameCutter cutter;
    DeviceMode lastMode;
    int lineRate;

    std::deque<PendingInput> input;
    Clock::time_point inputClock;
    // When the last byte taken in by the UART model has left the sender.
    Clock::time_point uartClock;
    // The UART model's samples of the rate the other side set, oldest first:
    // taken at every read and, while bytes are on their way, at every pass
    // (at least every millisecond). A byte is judged by the last sample taken
    // before its end; a change the loop saw only later counts as later.
    struct RateSample {
        Clock::time_point at;
        int rate;
    };
    std::deque<RateSample> rateSamples;
    void SampleRate(Clock::time_point now, int rate);
    int RateAt(Clock::time_point at) const;
    uint8_t ownCounter = 0x40;
    std::deque<ReceivedFrame> heard;
    Clock::time_point heardAt;  // when the last byte processed had crossed the line
    std::deque<HeldReply> held;
    // Late replies while the device goes on, in no particular order of due.
    std::vector<HeldReply> late;
    Clock::time_point busyUntil;
    long long bytesReceived = 0;
    long long bytesSent = 0;
    std::deque<uint8_t> output;
    Clock::time_point outputClock;
    bool outputBlocked = false;

    Clock::time_point lastActivity;
    std::minstd_rand noise{20240611};
};
