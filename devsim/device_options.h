#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A negative acknowledgement for one data block: the block with this index
// (0 = the first block the boot loader receives; a block sent again to the same
// address keeps its index) gets `code` for its first `attempts` attempts.
struct NackRule {
    int blockIndex = 0;
    int code = 0;
    int attempts = 0;
};

// Which frames the device sends with a damaged CRC.
struct CorruptCrcRule {
    enum class Kind { Acknowledgements, Answers, FrameNumber };
    Kind kind = Kind::Answers;
    int frameNumber = 0;  // 1 = the first frame the device sends
};

struct RefuseEraseRule {
    int part = 0;
    int code = 0;
};

// A late acknowledgement: the device is busy for delayMs before it acknowledges
// the erase of a part (every time) or the first attempt at a data block (counted
// as for NackRule), and handles nothing it hears meanwhile until then.
struct AckDelayRule {
    enum class Kind { Erase, Block };
    Kind kind = Kind::Block;
    int number = 0;  // the erase part or the block index
    int delayMs = 0;
};

// A data block lost on the line: the first `attempts` attempts at the block
// with this index (counted as for NackRule) never reach the device.
struct LostBlockRule {
    int blockIndex = 0;
    int attempts = 0;
};

// An acknowledgement that goes out late while the device goes on: the first
// attempt at the block with this index (counted as for NackRule) is
// acknowledged delayMs after it arrived; what arrives meanwhile is answered
// as usual.
struct LateAckRule {
    int blockIndex = 0;
    int delayMs = 0;
};

// Everything that shapes the simulated encoder; filled from the command line.
struct DeviceOptions {
    int firmwareRate = 9600;
    std::string firmwareVersion = "V2.14";
    std::string newFirmwareVersion;  // version after a completed flash; empty keeps the old one
    std::string biosVersion = "B1.3";
    std::string typeString = "K42 Basic ";
    std::string identification = "TK-0001234";
    uint16_t word = 0x1234;
    int rebootDelayMs = 300;
    bool startInBios = false;

    bool pace = false;
    // Each received byte is judged by the line's settings when its last bit
    // would have left the sender, as a UART does: settings changed before then
    // garble it.
    bool uart = false;
    // The device puts its own running counter into every frame it sends instead
    // of the request's sequence counter.
    bool selfNumbering = false;
    // Every frame sent carries sequence counter 0.
    bool zeroCounter = false;

    std::vector<NackRule> nacks;
    std::vector<CorruptCrcRule> corruptCrc;
    std::vector<RefuseEraseRule> refusedErases;
    std::vector<AckDelayRule> ackDelays;
    std::vector<LostBlockRule> lostBlocks;
    std::vector<LateAckRule> lateAcks;
    // The finish command's acknowledgement goes out this late (0: at once);
    // the restart keeps its own time.
    int lateFinishAckMs = 0;
    int ackCode = 0;
    bool silent = false;
    bool silentBios = false;
    bool noAck = false;
    bool noAnswer = false;
    bool answerBeforeAck = false;
    int burst = 0;
    bool noise = false;
    bool noReturn = false;
    bool returnInBios = false;
    int vanishAfterBlocks = -1;  // negative: never
};

constexpr int kBiosRate = 115200;
