/*
 * Turns a seed into a reproducible fault schedule for one simulated update. A 64-bit Mersenne
 * Twister seeded with it supplies every random choice in a fixed order. The same seed therefore
 * always gives the same device behaviour, firmware bytes and faults, and the description names
 * each choice. Each Chance call consumes randomness whether or not it succeeds. Reordering, adding
 * or removing any draw changes every schedule that existing seeds produce. Block indices are drawn
 * over the combined block count of both files.
 */
#include "simulation/fault_schedule.h"

#include <random>

namespace {

// The rates the firmware may run at: the ones the updater looks for it at.
constexpr int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400};
// The refusals a boot loader gives a block: verify failed, bit 7 still
// inverted, CRC error.
constexpr int kBlockRefusals[] = {17, 16, 1};

class Draw {
public:
    explicit Draw(uint64_t seed) : engine(seed) {}

    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    bool Chance(double probability) { return std::bernoulli_distribution(probability)(engine); }
    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> bytes(count);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(Between(0, 255));
        }
        return bytes;
    }
    // A file length in whole blocks or not.
    size_t Length(int maxBlocks) {
        // With maxBlocks 24 and blocks 5, the length is either 320 bytes or 257 to 319 bytes. It
        // is never zero, so each drawn file holds at least one byte.
        const size_t blocks = static_cast<size_t>(Between(1, maxBlocks));
        return Chance(0.5) ? blocks * 64 : (blocks - 1) * 64 + static_cast<size_t>(Between(1, 63));
    }

private:
    std::mt19937_64 engine;
};

}  // namespace

FaultSchedule DrawFaultSchedule(uint64_t seed) {
    Draw draw(seed);
    FaultSchedule schedule;
    schedule.seed = seed;
    DeviceOptions& device = schedule.device;
    std::string& text = schedule.description;

    // Indices 0 to 5 cover all six entries of kRates.
    device.firmwareRate = kRates[draw.Between(0, 5)];
    device.newFirmwareVersion = "V2.15";
    device.startInBios = draw.Chance(0.25);
    text = device.startInBios ? "boot-loader" : "firmware@" + std::to_string(device.firmwareRate);
    switch (draw.Between(0, 2)) {
        case 1:
            device.selfNumbering = true;
            text += " own-counter";
            break;
        case 2:
            device.zeroCounter = true;
            text += " counter-0";
            break;
        default:
            text += " echo";
            break;
    }
    // The image is always present, with 1 to 24 blocks. The DSP file is drawn 70% of the time and
    // otherwise stays empty, adding no blocks.
    schedule.image = draw.Bytes(draw.Length(24));
    if (draw.Chance(0.7)) {
        schedule.dsp = draw.Bytes(draw.Length(6));
    }
    // Each file is rounded up to whole blocks: a 100-byte image (2) plus a 64-byte DSP file (1)
    // gives 3.
    const int blocks =
        static_cast<int>((schedule.image.size() + 63) / 64 + (schedule.dsp.size() + 63) / 64);
    text += " blocks=" + std::to_string(blocks);

    if (draw.Chance(0.2)) {
        // Braced initialisers are evaluated left to right, so block, refusal and attempt count are
        // drawn in a fixed order. A function-call argument list would not guarantee that order.
        const NackRule rule{draw.Between(0, blocks - 1), kBlockRefusals[draw.Between(0, 2)],
                            draw.Between(1, 3)};
        device.nacks.push_back(rule);
        text += " refused=" + std::to_string(rule.blockIndex) + "x" + std::to_string(rule.attempts);
    }
    if (draw.Chance(0.15)) {
        const LostBlockRule rule{draw.Between(0, blocks - 1), draw.Between(1, 3)};
        device.lostBlocks.push_back(rule);
        text += " request-lost=" + std::to_string(rule.blockIndex) + "x" +
                std::to_string(rule.attempts);
    }
    if (draw.Chance(0.15)) {
        // Frame numbers run up to 12 past the block count, so damaged replies can also land on
        // frames after the data blocks.
        const CorruptCrcRule rule{CorruptCrcRule::Kind::FrameNumber, draw.Between(1, blocks + 12)};
        device.corruptCrc.push_back(rule);
        text += " reply-damaged=" + std::to_string(rule.frameNumber);
    }
    if (draw.Chance(0.15)) {
        const AckDelayRule rule{AckDelayRule::Kind::Block, draw.Between(0, blocks - 1),
                                draw.Between(100, 2500)};
        device.ackDelays.push_back(rule);
        text += " busy=" + std::to_string(rule.number) + ":" + std::to_string(rule.delayMs);
    }
    if (draw.Chance(0.1)) {
        // Erase delays reach 6000 ms, the same slow-erase allowance that ScheduleDeadlineMs adds.
        const AckDelayRule rule{AckDelayRule::Kind::Erase, draw.Between(0, 2),
                                draw.Between(500, 6000)};
        device.ackDelays.push_back(rule);
        text += " slow-erase=" + std::to_string(rule.number) + ":" + std::to_string(rule.delayMs);
    }
    if (draw.Chance(0.1)) {
        const LateAckRule rule{draw.Between(0, blocks - 1), draw.Between(100, 3000)};
        device.lateAcks.push_back(rule);
        text +=
            " out-of-order=" + std::to_string(rule.blockIndex) + ":" + std::to_string(rule.delayMs);
    }
    if (draw.Chance(0.05)) {
        const RefuseEraseRule rule{draw.Between(0, 2), 9};
        device.refusedErases.push_back(rule);
        text += " erase-refused=" + std::to_string(rule.part);
    }
    if (draw.Chance(0.1)) {
        device.noise = true;
        text += " noise";
    }
    if (draw.Chance(0.03)) {
        device.silentBios = true;
        text += " silent-boot-loader";
    }
    // One draw chooses at most one of these endings: each has a 1-in-20 chance, and the other 18
    // values leave the return normal.
    switch (draw.Between(0, 19)) {
        case 0:
            device.returnInBios = true;
            text += " back-in-boot-loader";
            break;
        case 1:
            device.noReturn = true;
            text += " never-back";
            break;
        default:
            break;
    }
    if (draw.Chance(0.05)) {
        // The pull time falls anywhere from the start of the run to 15 s into it.
        schedule.pullAtMs = draw.Between(0, 15000);
        text += " pulled@" + std::to_string(schedule.pullAtMs);
    }
    return schedule;
}
