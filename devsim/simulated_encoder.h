#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

#include "devsim/device_options.h"
#include "devsim/encoder_device.h"
#include "devsim/flash_memory.h"
#include "devsim/frame_codec.h"
#include "devsim/message_log.h"
#include "platform/simulated_line.h"
#include "platform/simulated_time.h"
#include "platform/thread.h"

// The encoder model on the device end of a simulated line, on the run's
// simulated clock: a thread of the run that hears what arrives at the rate the
// device listens at, answers as the model says (busy before a late
// acknowledgement, a reply sent late while the device goes on, the device's
// own numbering or counter 0, noise between frames), and pulls the line when
// the model vanishes.
class SimulatedEncoder {
public:
    SimulatedEncoder(const DeviceOptions& options, SimulatedTime& clock, SimulatedLine& line,
                     MessageLog& log);
    ~SimulatedEncoder();
    SimulatedEncoder(const SimulatedEncoder&) = delete;
    SimulatedEncoder& operator=(const SimulatedEncoder&) = delete;

    void Start();
    void Stop();

    // Only while the thread is stopped.
    const FlashMemory& Flash() const { return flash; }
    DeviceMode Mode() const { return device.Mode(); }
    const std::string& FirmwareVersion() const { return device.FirmwareVersion(); }

private:
    using Clock = EncoderDevice::Clock;
    struct HeldReply {
        Clock::time_point due;
        OutgoingFrame frame;
    };

    void Run();
    Clock::time_point Now() const;
    void FollowMode();
    void HandleHeardFrames(Clock::time_point now);
    void ReleaseHeldReplies(Clock::time_point now);
    void Send(const OutgoingFrame& frame);
    std::optional<uint64_t> NextEventUs() const;

    const DeviceOptions& options;
    SimulatedTime& clock;
    SimulatedLine& line;
    MessageLog& log;
    FlashMemory flash;
    EncoderDevice device;
    FrameCutter cutter;
    DeviceMode lastMode;

    std::deque<ReceivedFrame> heard;
    std::deque<HeldReply> held;
    std::vector<HeldReply> late;
    Clock::time_point busyUntil{};
    uint8_t ownCounter = 0x40;
    std::minstd_rand noise{20240611};

    std::atomic<bool> stopRequested{false};
    Thread thread;
};
