/*
 * Plays the encoder by mode: OnFrame logs each frame, ignores it unless the device is in Firmware
 * or Bios, and passes it to HandleFirmware or HandleBios. Replies go through Acknowledge and
 * Answer into Emit, which appends to the caller's sink; `out` holds that sink only while OnFrame
 * runs. Reboot puts the device in Rebooting and sets rebootAt, and Tick later enters the target
 * mode once that time has passed. Data blocks are counted by index and attempt so the fault rules
 * in DeviceOptions can pick them before FlashMemory is programmed.
 */
#include "devsim/encoder_device.h"

#include <algorithm>

#include "uecp/uecp_frame.h"

namespace {

// The first byte of every command that IsCommand accepts and of every answer FirmwareAnswer
// builds.
constexpr uint8_t kManufacturerElement = 0x2D;
constexpr uint8_t kBiosAnswerElement = 0x7E;

// The command byte at message[4] that the handlers switch on.
constexpr uint8_t kReadVersion = 0x7E;
constexpr uint8_t kReadType = 0x7B;
constexpr uint8_t kReadIdentification = 0x7F;
constexpr uint8_t kReadWord = 0xB1;
constexpr uint8_t kWriteRecord = 0xB2;
constexpr uint8_t kStartUpdate = 0xEF;
constexpr uint8_t kErase = 0x51;
constexpr uint8_t kDataBlock = 0x50;
constexpr uint8_t kFinish = 0x53;

// Acknowledgement codes of the UECP message acknowledgement.
constexpr int kAckCrcError = 1;
// A code of 0 is the positive acknowledgement (PositiveCode returns options.ackCode, 0 by
// default); HandleDataBlock still programs the flash under kAckBlockWrittenToo.
constexpr int kAckUnknownMessage = 3;
constexpr int kAckOutOfRange = 6;
constexpr int kAckElementLength = 7;
constexpr int kAckBlockWrittenToo = 14;
constexpr int kAckVerifyFailed = 17;

// The whole message length of a write-record command, the five header bytes included; nothing from
// the record is kept.
constexpr int kWriteRecordLength = 19;

// The erase parts: the firmware image lives from 0x80000 in two halves, the DSP
// firmware from 0xC0000.
struct ErasePart {
    uint32_t first;
    uint32_t length;
};
// Indexed by the part byte of an erase command, so only parts 0 to 2 exist; part 1, for example,
// erases 0xA0000 to 0xBFFFF.
constexpr ErasePart kErasePart[] = {{0x80000, 0x20000}, {0xA0000, 0x20000}, {0xC0000, 0x40000}};

// Five bytes at least, so that message[4] can be read; byte 1 is not examined.
bool IsCommand(const std::vector<uint8_t>& message) {
    return message.size() >= 5 && message[0] == kManufacturerElement && message[2] == 'R' &&
           message[3] == 'S';
}

}  // namespace

// Options, flash and log are held by reference and must outlive the device. The firmware version
// is copied so that a completed flash can replace it.
EncoderDevice::EncoderDevice(const DeviceOptions& options, FlashMemory& flash, MessageLog& log)
    : options(options), flash(flash), log(log), firmwareVersion(options.firmwareVersion) {
    EnterMode(options.startInBios ? DeviceMode::Bios : DeviceMode::Firmware);
}

// Rebooting and Gone give 0, so the device hears nothing while in either mode.
int EncoderDevice::Rate() const {
    switch (mode) {
        case DeviceMode::Firmware:
            return options.firmwareRate;
        case DeviceMode::Bios:
            return kBiosRate;
        default:
            return 0;
    }
}

// Read and clear, so each completed flash is reported once.
bool EncoderDevice::TakeFlashFinished() {
    bool finished = flashFinished;
    flashFinished = false;
    return finished;
}

// Entering Bios resets the block counters: every boot-loader session counts its blocks from index
// 0, and vanishAfterBlocks counts within one session.
void EncoderDevice::EnterMode(DeviceMode next) {
    mode = next;
    switch (mode) {
        case DeviceMode::Firmware:
            log.Line("MODE firmware rate=" + std::to_string(options.firmwareRate) +
                     " version=" + firmwareVersion);
            break;
        case DeviceMode::Bios:
            blocksReceived = 0;
            blockIndex = -1;
            attemptsOnBlock = 0;
            log.Line("MODE bios rate=" + std::to_string(kBiosRate) +
                     " version=" + options.biosVersion);
            break;
        case DeviceMode::Rebooting:
            log.Line("MODE rebooting");
            break;
        case DeviceMode::Gone:
            log.Line("MODE gone");
            break;
    }
}

// With the default rebootDelayMs of 300, the new mode starts 300 ms after now; a second call
// replaces the pending target and time.
void EncoderDevice::Reboot(Target target, Clock::time_point now) {
    EnterMode(DeviceMode::Rebooting);
    rebootTarget = target;
    rebootAt = now + std::chrono::milliseconds(options.rebootDelayMs);
}

void EncoderDevice::Tick(Clock::time_point now) {
    if (!rebootAt || now < *rebootAt) {
        return;
    }
    // Cleared before the mode changes, so a reboot completes exactly once.
    rebootAt.reset();
    switch (rebootTarget) {
        case Target::Firmware:
            EnterMode(DeviceMode::Firmware);
            break;
        case Target::Bios:
            EnterMode(DeviceMode::Bios);
            break;
        case Target::Gone:
            EnterMode(DeviceMode::Gone);
            break;
    }
}

void EncoderDevice::OnFrame(const ReceivedFrame& frame, Clock::time_point now,
                            std::vector<OutgoingFrame>& sink) {
    // Logged before the mode check, so frames heard while rebooting or gone still show in the log.
    log.Line("RX addr=" + MessageLog::Hex({static_cast<uint8_t>(frame.address >> 8),
                                           static_cast<uint8_t>(frame.address & 0xFF)}, "") +
             " sqc=" + std::to_string(frame.sequenceCounter) +
             " crc=" + (frame.crcOk ? "ok" : "bad") + " msg=" + MessageLog::Hex(frame.message));
    if (mode != DeviceMode::Firmware && mode != DeviceMode::Bios) {
        return;
    }
    // Acknowledgements from the other side are never answered.
    if (!frame.message.empty() && frame.message[0] == kAcknowledgementElement) {
        return;
    }
    // Emit pushes through this pointer, so it may only run inside this call.
    out = &sink;
    if (!frame.crcOk) {
        // A bad CRC gets kAckCrcError in either mode, without the message being read.
        Acknowledge(frame, kAckCrcError);
    } else if (mode == DeviceMode::Firmware) {
        HandleFirmware(frame, now);
    } else {
        HandleBios(frame, now);
    }
    // The burst goes out only if the device is still in Firmware or Bios afterwards, so a
    // start-update, a finish or a vanish has none. With burst=2, two extra read-word answers
    // follow with payloads 00 01 and 00 02; they pass through Emit directly, so noAnswer does not
    // stop them.
    if (frame.crcOk && mode != DeviceMode::Rebooting && mode != DeviceMode::Gone) {
        for (int k = 1; k <= options.burst; ++k) {
            Emit(frame, FirmwareAnswer(kReadWord, {static_cast<uint8_t>(k >> 8),
                                                   static_cast<uint8_t>(k & 0xFF)}),
                 false);
        }
    }
    out = nullptr;
}

void EncoderDevice::HandleFirmware(const ReceivedFrame& frame, Clock::time_point now) {
    const std::vector<uint8_t>& message = frame.message;
    // A non-command and an unknown command byte both get kAckUnknownMessage.
    if (!IsCommand(message)) {
        Acknowledge(frame, kAckUnknownMessage);
        return;
    }
    // The text goes out without a trailing zero, unlike the boot loader's version answer.
    auto text = [](const std::string& value) {
        return std::vector<uint8_t>(value.begin(), value.end());
    };
    switch (message[4]) {
        case kReadVersion:
            AcknowledgeAndAnswer(frame, FirmwareAnswer(kReadVersion, text(firmwareVersion)));
            break;
        case kReadType:
            AcknowledgeAndAnswer(frame, FirmwareAnswer(kReadType, text(options.typeString)));
            break;
        case kReadIdentification:
            AcknowledgeAndAnswer(frame,
                                 FirmwareAnswer(kReadIdentification, text(options.identification)));
            break;
        case kReadWord:
            // The word is sent high byte first: 0x1234 gives 12 34.
            AcknowledgeAndAnswer(
                frame, FirmwareAnswer(kReadWord, {static_cast<uint8_t>(options.word >> 8),
                                                  static_cast<uint8_t>(options.word & 0xFF)}));
            break;
        case kWriteRecord:
            // Only a message of exactly kWriteRecordLength bytes is acknowledged with the positive
            // code.
            Acknowledge(frame, message.size() == kWriteRecordLength ? PositiveCode()
                                                                     : kAckElementLength);
            break;
        case kStartUpdate:
            // No acknowledgement is sent: the device goes quiet and enters Bios after the reboot
            // delay.
            Reboot(Target::Bios, now);
            break;
        default:
            Acknowledge(frame, kAckUnknownMessage);
            break;
    }
}

void EncoderDevice::HandleBios(const ReceivedFrame& frame, Clock::time_point now) {
    const std::vector<uint8_t>& message = frame.message;
    if (!IsCommand(message)) {
        Acknowledge(frame, kAckUnknownMessage);
        return;
    }
    switch (message[4]) {
        case kReadVersion: {
            // The length byte counts the text plus the zero byte after it: "B1.3" gives 7E 05 'B'
            // '1' '.' '3' 00. Only an answer is sent, no acknowledgement.
            std::vector<uint8_t> answer = {kBiosAnswerElement,
                                           static_cast<uint8_t>(options.biosVersion.size() + 1)};
            answer.insert(answer.end(), options.biosVersion.begin(), options.biosVersion.end());
            answer.push_back(0x00);
            Answer(frame, std::move(answer));
            break;
        }
        case kErase:
            HandleErase(frame);
            break;
        case kDataBlock:
            HandleDataBlock(frame);
            break;
        case kFinish: {
            const int code = PositiveCode();
            // The acknowledgement carries lateFinishAckMs as its lateMs. A non-zero ackCode leaves
            // the device in Bios with the flash unmarked.
            Acknowledge(frame, code, 0, options.lateFinishAckMs);
            if (code != 0) {
                break;
            }
            flashFinished = true;
            if (!options.newFirmwareVersion.empty()) {
                firmwareVersion = options.newFirmwareVersion;
            }
            // noReturn takes precedence over returnInBios.
            Reboot(options.noReturn       ? Target::Gone
                   : options.returnInBios ? Target::Bios
                                          : Target::Firmware,
                   now);
            break;
        }
        default:
            Acknowledge(frame, kAckUnknownMessage);
            break;
    }
}

void EncoderDevice::HandleErase(const ReceivedFrame& frame) {
    const std::vector<uint8_t>& message = frame.message;
    // An erase command is exactly six bytes, with the part at message[5].
    if (message.size() != 6) {
        Acknowledge(frame, kAckElementLength);
        return;
    }
    const int part = message[5];
    if (part >= static_cast<int>(std::size(kErasePart))) {
        Acknowledge(frame, kAckOutOfRange);
        return;
    }
    // The first refusal rule for the part wins, and the flash stays untouched.
    auto refused = std::find_if(options.refusedErases.begin(), options.refusedErases.end(),
                                [part](const RefuseEraseRule& rule) { return rule.part == part; });
    if (refused != options.refusedErases.end()) {
        Acknowledge(frame, refused->code);
        return;
    }
    const int code = PositiveCode();
    // The part is erased only under a positive code, but the acknowledgement delay for the part
    // applies every time.
    if (code == 0) {
        flash.Erase(kErasePart[part].first, kErasePart[part].length);
    }
    Acknowledge(frame, code, AckDelayMs(AckDelayRule::Kind::Erase, part));
}

void EncoderDevice::HandleDataBlock(const ReceivedFrame& frame) {
    const std::vector<uint8_t>& message = frame.message;
    // The size check runs first so that message[9] can be read; message[9] is the data length, and
    // 128 data bytes make a 138-byte message.
    if (message.size() < 10 || message.size() != 10u + message[9]) {
        Acknowledge(frame, kAckElementLength);
        return;
    }
    // With vanishAfterBlocks=2, the third well-formed block makes the device Gone without a reply;
    // LineVanished then tells the caller to close the line.
    if (options.vanishAfterBlocks >= 0 && blocksReceived >= options.vanishAfterBlocks) {
        vanished = true;
        EnterMode(DeviceMode::Gone);
        return;
    }
    ++blocksReceived;
    // With segment 0x8000 and offset 0x0010 the address is 0x80000 + 0x10 = 0x80010.
    const uint32_t segment = static_cast<uint32_t>(message[5] << 8 | message[6]);
    const uint32_t offset = static_cast<uint32_t>(message[7] << 8 | message[8]);
    const uint32_t address = segment * 16 + offset;
    // Only the same address as the block just before counts as another attempt; going back to an
    // earlier address after a different one starts a new index.
    if (blockIndex >= 0 && address == lastBlockAddress) {
        ++attemptsOnBlock;
    } else {
        ++blockIndex;
        attemptsOnBlock = 1;
        lastBlockAddress = address;
    }
    // A lost block still counts as received and as an attempt, but it is neither programmed nor
    // answered.
    for (const LostBlockRule& rule : options.lostBlocks) {
        if (rule.blockIndex == blockIndex && attemptsOnBlock <= rule.attempts) {
            log.Line("LOST-ON-LINE block=" + std::to_string(blockIndex) +
                     " attempt=" + std::to_string(attemptsOnBlock));
            return;
        }
    }

    int code = PositiveCode();
    // The first matching rule replaces the positive code.
    for (const NackRule& rule : options.nacks) {
        if (rule.blockIndex == blockIndex && attemptsOnBlock <= rule.attempts) {
            code = rule.code;
            break;
        }
    }
    // Other nack codes leave the flash untouched; a failed program overrides the code with
    // kAckOutOfRange or kAckVerifyFailed.
    if (code == 0 || code == kAckBlockWrittenToo) {
        switch (flash.Program(address, message.data() + 10, message[9])) {
            case FlashMemory::ProgramResult::Ok:
                break;
            case FlashMemory::ProgramResult::OutOfRange:
                code = kAckOutOfRange;
                break;
            case FlashMemory::ProgramResult::VerifyFailed:
                code = kAckVerifyFailed;
                break;
        }
    }
    int lateMs = 0;
    // Unlike the nack rules, the last matching rule wins here, and only on the block's first
    // attempt.
    for (const LateAckRule& rule : options.lateAcks) {
        if (rule.blockIndex == blockIndex && attemptsOnBlock == 1) {
            lateMs = rule.delayMs;
        }
    }
    Acknowledge(frame, code,
                attemptsOnBlock == 1 ? AckDelayMs(AckDelayRule::Kind::Block, blockIndex) : 0,
                lateMs);
}

// The first rule of the kind with this number gives the delay; 0 when no rule matches.
int EncoderDevice::AckDelayMs(AckDelayRule::Kind kind, int number) const {
    for (const AckDelayRule& rule : options.ackDelays) {
        if (rule.kind == kind && rule.number == number) {
            return rule.delayMs;
        }
    }
    return 0;
}

void EncoderDevice::Acknowledge(const ReceivedFrame& frame, int code, int delayMs, int lateMs) {
    // noAck drops every acknowledgement, CRC-error ones included.
    if (!options.noAck) {
        Emit(frame, {kAcknowledgementElement, static_cast<uint8_t>(code)}, true, delayMs, lateMs);
    }
}

void EncoderDevice::Answer(const ReceivedFrame& frame, std::vector<uint8_t> message) {
    if (!options.noAnswer) {
        Emit(frame, std::move(message), false);
    }
}

void EncoderDevice::AcknowledgeAndAnswer(const ReceivedFrame& frame,
                                         std::vector<uint8_t> message) {
    const int code = PositiveCode();
    // With answerBeforeAck the answer goes out even under a non-zero code; otherwise it follows
    // only a positive acknowledgement.
    if (options.answerBeforeAck) {
        Answer(frame, std::move(message));
        Acknowledge(frame, code);
    } else {
        Acknowledge(frame, code);
        if (code == 0) {
            Answer(frame, std::move(message));
        }
    }
}

void EncoderDevice::Emit(const ReceivedFrame& frame, std::vector<uint8_t> message, bool isAck,
                         int delayMs, int lateMs) {
    // Silenced frames return before framesSent is counted, and frames dropped by noAck or noAnswer
    // never reach here, so FrameNumber rules count only frames actually produced.
    if (options.silent || (mode == DeviceMode::Bios && options.silentBios)) {
        return;
    }
    ++framesSent;
    bool damage = false;
    // The rules combine with OR; an Answers rule also damages the burst frames, since they are not
    // acknowledgements.
    for (const CorruptCrcRule& rule : options.corruptCrc) {
        switch (rule.kind) {
            case CorruptCrcRule::Kind::Acknowledgements:
                damage = damage || isAck;
                break;
            case CorruptCrcRule::Kind::Answers:
                damage = damage || !isAck;
                break;
            case CorruptCrcRule::Kind::FrameNumber:
                damage = damage || rule.frameNumber == framesSent;
                break;
        }
    }
    // The reply carries the address and sequence counter of the request.
    out->push_back(OutgoingFrame{std::move(message), frame.address, frame.sequenceCounter, damage,
                                 delayMs, lateMs});
}

std::vector<uint8_t> EncoderDevice::FirmwareAnswer(uint8_t command,
                                                   const std::vector<uint8_t>& payload) const {
    // Read word 0x1234 gives 2D 05 'R' 'S' B1 12 34: the length byte is the payload size plus 3,
    // counting 'R', 'S' and the command byte.
    std::vector<uint8_t> answer(payload.size() + 5);
    answer[0] = kManufacturerElement;
    answer[1] = static_cast<uint8_t>(payload.size() + 3);
    answer[2] = 'R';
    answer[3] = 'S';
    answer[4] = command;
    std::copy(payload.begin(), payload.end(), answer.begin() + 5);
    return answer;
}
