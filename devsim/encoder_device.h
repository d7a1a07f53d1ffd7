#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsim/device_options.h"
#include "devsim/flash_memory.h"
#include "devsim/frame_codec.h"
#include "devsim/message_log.h"

enum class DeviceMode { Firmware, Bios, Rebooting, Gone };

struct OutgoingFrame {
    std::vector<uint8_t> message;
    uint16_t address = 0;
    uint8_t sequenceCounter = 0;
    bool damageCrc = false;
    // The device is busy this long before it sends the frame (a late
    // acknowledgement); 0 sends it at once.
    int delayMs = 0;
    // The frame goes out this much later while the device goes on; 0: at once.
    int lateMs = 0;
};

// The encoder's behaviour, free of any line: its firmware at its own rate, the
// boot loader at 115200, the reboots between them, the flash, and the faults it
// was asked to show. The caller feeds it the frames that arrived at the rate it
// listens at and sends what it answers.
class EncoderDevice {
public:
    using Clock = std::chrono::steady_clock;

    EncoderDevice(const DeviceOptions& options, FlashMemory& flash, MessageLog& log);

    DeviceMode Mode() const { return mode; }
    const std::string& FirmwareVersion() const { return firmwareVersion; }
    // The rate the device listens and talks at; 0 while it listens to nothing.
    int Rate() const;

    void OnFrame(const ReceivedFrame& frame, Clock::time_point now,
                 std::vector<OutgoingFrame>& out);
    // Completes a reboot whose time has come.
    void Tick(Clock::time_point now);
    std::optional<Clock::time_point> NextEvent() const { return rebootAt; }

    // Set once the line is to be closed for good (the vanish fault).
    bool LineVanished() const { return vanished; }
    // True once after programming finished: the flash image is complete.
    bool TakeFlashFinished();

private:
    enum class Target { Firmware, Bios, Gone };

    void EnterMode(DeviceMode next);
    void Reboot(Target target, Clock::time_point now);
    void HandleFirmware(const ReceivedFrame& frame, Clock::time_point now);
    void HandleBios(const ReceivedFrame& frame, Clock::time_point now);
    void HandleErase(const ReceivedFrame& frame);
    void HandleDataBlock(const ReceivedFrame& frame);

    int PositiveCode() const { return options.ackCode; }
    int AckDelayMs(AckDelayRule::Kind kind, int number) const;
    void Acknowledge(const ReceivedFrame& frame, int code, int delayMs = 0, int lateMs = 0);
    void Answer(const ReceivedFrame& frame, std::vector<uint8_t> message);
    void AcknowledgeAndAnswer(const ReceivedFrame& frame, std::vector<uint8_t> message);
    void Emit(const ReceivedFrame& frame, std::vector<uint8_t> message, bool isAck, int delayMs = 0,
              int lateMs = 0);
    std::vector<uint8_t> FirmwareAnswer(uint8_t command, const std::vector<uint8_t>& payload) const;

    const DeviceOptions& options;
    FlashMemory& flash;
    MessageLog& log;

    DeviceMode mode = DeviceMode::Firmware;
    std::string firmwareVersion;
    std::optional<Clock::time_point> rebootAt;
    Target rebootTarget = Target::Firmware;

    std::vector<OutgoingFrame>* out = nullptr;
    int framesSent = 0;

    int blocksReceived = 0;
    int blockIndex = -1;
    uint32_t lastBlockAddress = 0;
    int attemptsOnBlock = 0;

    bool vanished = false;
    bool flashFinished = false;
};
