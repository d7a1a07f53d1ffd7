/*
 * Models a two-way serial line on the simulated clock. Write stamps each byte with its arrival
 * time at the far end, queues it in that side's onTheWay and calls Notify so that waiters look
 * again. Read, Readable and SetRate first run ArriveLocked, which moves the bytes that are due
 * into heard, but only those whose rate matches the receiver's. One mutex guards both directions,
 * the rates and the pulled flag. A process-wide map with its own lock ties device paths to lines,
 * so an opened port can find its simulated line.
 */
#include "platform/simulated_line.h"

#include <algorithm>
#include <map>

#include "platform/simulated_time.h"

SimulatedLine::SimulatedLine(SimulatedTime& clock) : clock(clock) {}

uint64_t SimulatedLine::ByteTimeUs(uint32_t baudRate) {
    // Ten bit times per byte, rounded up: at 9600 baud, (10,000,000 + 9599) / 9600 = 1042 µs; a
    // rate of 0 gives 0.
    return baudRate == 0 ? 0 : (uint64_t{10'000'000} + baudRate - 1) / baudRate;
}

void SimulatedLine::Pull() {
    {
        std::lock_guard<std::mutex> guard(lock);
        pulled = true;
    }
    // Notify takes the clock's own lock, so it is called after the line lock is released.
    clock.Notify();
}

bool SimulatedLine::Pulled() const {
    std::lock_guard<std::mutex> guard(lock);
    return pulled;
}

void SimulatedLine::ArriveLocked(int side, uint64_t nowUs) {
    Direction& direction = toward[side];
    while (!direction.onTheWay.empty() && direction.onTheWay.front().arrivalUs <= nowUs) {
        const Byte& byte = direction.onTheWay.front();
        // A byte sent at another rate, or one arriving while this end has rate 0, is dropped, so a
        // rate change in mid-stream loses bytes.
        if (rates[side] != 0 && byte.rate == rates[side]) {
            direction.heard.push_back(byte.value);
        }
        direction.onTheWay.pop_front();
    }
}

void SimulatedLineEnd::SetRate(uint32_t baudRate) {
    std::lock_guard<std::mutex> guard(line.lock);
    // What arrived before the change was heard at the old rate.
    line.ArriveLocked(side, line.clock.NowMicroseconds());
    line.rates[side] = baudRate;
}

uint32_t SimulatedLineEnd::Rate() const {
    std::lock_guard<std::mutex> guard(line.lock);
    return line.rates[side];
}

void SimulatedLineEnd::DiscardInput() {
    std::lock_guard<std::mutex> guard(line.lock);
    line.toward[side].onTheWay.clear();
    line.toward[side].heard.clear();
}

int32_t SimulatedLineEnd::Write(const uint8_t* bytes, int32_t length) {
    {
        std::lock_guard<std::mutex> guard(line.lock);
        if (line.pulled) {
            return -1;
        }
        const uint32_t rate = line.rates[side];
        if (rate == 0) {
            return 0;
        }
        // Bytes go into the other side's queue: side 0 writes into toward[1], and side 1 into
        // toward[0].
        SimulatedLine::Direction& direction = line.toward[1 - side];
        const uint64_t byteUs = SimulatedLine::ByteTimeUs(rate);
        // A byte starts no earlier than now and no earlier than the end of the previous byte in
        // this direction, so back-to-back writes queue up behind each other.
        uint64_t wire = std::max(direction.wireFreeUs, line.clock.NowMicroseconds());
        for (int32_t i = 0; i < length; ++i) {
            // Each byte arrives one byte time after the previous one: three bytes at 9600 baud,
            // written at 0 µs on a free wire, arrive at 1042, 2084 and 3126 µs.
            wire += byteUs;
            direction.onTheWay.push_back(SimulatedLine::Byte{wire, rate, bytes[i]});
        }
        direction.wireFreeUs = wire;
    }
    // The other end's waiter learns when the bytes are due.
    line.clock.Notify();
    return length;
}

int32_t SimulatedLineEnd::Read(uint8_t* buffer, int32_t maximum) {
    std::lock_guard<std::mutex> guard(line.lock);
    if (line.pulled) {
        return -1;
    }
    // Due bytes are moved before copying, so a Read sees everything that has arrived by the
    // current simulated time.
    line.ArriveLocked(side, line.clock.NowMicroseconds());
    std::deque<uint8_t>& heard = line.toward[side].heard;
    const int32_t count = std::min<int32_t>(maximum, static_cast<int32_t>(heard.size()));
    std::copy_n(heard.begin(), count, buffer);
    heard.erase(heard.begin(), heard.begin() + count);
    return count;
}

bool SimulatedLineEnd::Readable() const {
    std::lock_guard<std::mutex> guard(line.lock);
    if (line.pulled) {
        // A pulled line counts as readable so that a waiter returns and its Read then reports -1.
        return true;
    }
    line.ArriveLocked(side, line.clock.NowMicroseconds());
    return !line.toward[side].heard.empty();
}

std::optional<uint64_t> SimulatedLineEnd::NextArrivalUs() const {
    std::lock_guard<std::mutex> guard(line.lock);
    // Only bytes still in flight count here, not those already heard; a waiter uses this as a
    // deadline so it wakes as the byte lands.
    const auto& onTheWay = line.toward[side].onTheWay;
    if (onTheWay.empty()) {
        return std::nullopt;
    }
    return onTheWay.front().arrivalUs;
}

namespace {

std::mutex attachedLock;

std::map<std::string, SimulatedLine*>& Attached() {
    static std::map<std::string, SimulatedLine*> lines;
    return lines;
}

}  // namespace

void AttachSimulatedLine(const std::string& devicePath, SimulatedLine* line) {
    std::lock_guard<std::mutex> guard(attachedLock);
    if (line == nullptr) {
        Attached().erase(devicePath);
    } else {
        // Attaching a path that is already attached replaces the earlier line.
        Attached()[devicePath] = line;
    }
}

SimulatedLine* SimulatedLineAt(const std::string& devicePath) {
    std::lock_guard<std::mutex> guard(attachedLock);
    if (Attached().empty()) {
        return nullptr;
    }
    const auto found = Attached().find(devicePath);
    return found == Attached().end() ? nullptr : found->second;
}
