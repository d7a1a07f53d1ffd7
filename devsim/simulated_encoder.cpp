/*
 * Runs the encoder model on its own thread against the device end of a simulated line, timed by
 * the shared simulated clock. Each pass of Run ticks the model, drains arriving bytes through the
 * frame cutter into the heard queue, sends replies whose time has come, answers heard frames, then
 * blocks on the clock until the next due event or a change. A reply either goes out at once, waits
 * in held until a busy period ends, or waits in late while other frames are still answered. Send
 * encodes the frame, logs it and writes it, with optional noise in front. Start launches the
 * thread; Stop, also called by the destructor, ends it.
 */
#include "devsim/simulated_encoder.h"

#include <algorithm>

SimulatedEncoder::SimulatedEncoder(const DeviceOptions& options, SimulatedTime& clock,
                                   SimulatedLine& line, MessageLog& log)
    : options(options),
      clock(clock),
      line(line),
      log(log),
      device(options, flash, log),
      lastMode(device.Mode()) {}

// Joining here keeps the thread from outliving the members it uses.
SimulatedEncoder::~SimulatedEncoder() {
    Stop();
}

void SimulatedEncoder::Start() {
    stopRequested.store(false);
    // The line carries the model's rate before the thread's first pass.
    line.DeviceEnd().SetRate(static_cast<uint32_t>(device.Rate()));
    thread.Start([this] { Run(); });
}

void SimulatedEncoder::Stop() {
    stopRequested.store(true);
    // Without the notify, a thread blocked on the clock would not see the stop flag until its next
    // event.
    clock.Notify();
    thread.Join();
}

SimulatedEncoder::Clock::time_point SimulatedEncoder::Now() const {
    return Clock::time_point(std::chrono::microseconds(clock.NowMicroseconds()));
}

void SimulatedEncoder::Run() {
    SimulatedLineEnd& end = line.DeviceEnd();
    uint8_t buffer[256];
    while (!stopRequested.load()) {
        // Read before anything is looked at: whatever changes later (bytes
        // written toward the device, a stop) ends the wait below at once.
        const uint64_t generation = clock.Generation();
        const Clock::time_point now = Now();
        device.Tick(now);
        // A mode change from Tick resets the cutter before any new bytes reach it.
        FollowMode();
        for (;;) {
            const int32_t count = end.Read(buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            std::vector<ReceivedFrame> frames;
            cutter.Feed(buffer, count, frames);
            heard.insert(heard.end(), frames.begin(), frames.end());
        }
        ReleaseHeldReplies(now);
        HandleHeardFrames(now);
        // OnFrame may have changed the mode or made the device vanish; the line follows before the
        // wait.
        FollowMode();
        // While bytes are still readable, the loop runs again without blocking.
        if (!stopRequested.load() && (line.Pulled() || !end.Readable())) {
            clock.Block(generation, NextEventUs());
        }
    }
}

// The line follows the device: its rate, and the cable pulled when the
// device vanishes.
void SimulatedEncoder::FollowMode() {
    if (device.Mode() != lastMode) {
        // A restart forgets whatever half frame the receiver held, and the
        // frames not yet handled.
        cutter.Reset();
        heard.clear();
        lastMode = device.Mode();
    }
    line.DeviceEnd().SetRate(static_cast<uint32_t>(device.Rate()));
    if (device.LineVanished() && !line.Pulled()) {
        line.Pull();
    }
}

void SimulatedEncoder::HandleHeardFrames(Clock::time_point now) {
    // Frames wait while the device is busy; NextEventUs wakes the loop at busyUntil.
    while (!heard.empty() && now >= busyUntil) {
        std::vector<OutgoingFrame> replies;
        device.OnFrame(heard.front(), now, replies);
        heard.pop_front();
        for (const OutgoingFrame& reply : replies) {
            if (reply.lateMs > 0) {
                log.Line("LATE ms=" + std::to_string(reply.lateMs) +
                         " msg=" + MessageLog::Hex(reply.message));
                // A late reply leaves busyUntil alone, so frames heard in the meantime are still
                // answered.
                late.push_back(HeldReply{now + std::chrono::milliseconds(reply.lateMs), reply});
                continue;
            }
            if (reply.delayMs > 0) {
                // With delayMs 600 at time t, busyUntil becomes t+600 ms. Later replies from the
                // same frame are held to that time too, so they keep their order. busyUntil only
                // grows, so held stays ordered by due time.
                busyUntil = std::max(busyUntil, now + std::chrono::milliseconds(reply.delayMs));
                log.Line("BUSY ms=" + std::to_string(reply.delayMs) +
                         " before msg=" + MessageLog::Hex(reply.message));
            }
            if (busyUntil > now) {
                held.push_back(HeldReply{busyUntil, reply});
            } else {
                Send(reply);
            }
        }
    }
}

void SimulatedEncoder::ReleaseHeldReplies(Clock::time_point now) {
    while (!held.empty() && held.front().due <= now) {
        Send(held.front().frame);
        held.pop_front();
    }
    // Late replies leave in the order they fall due.
    std::stable_sort(late.begin(), late.end(),
                     [](const HeldReply& a, const HeldReply& b) { return a.due < b.due; });
    while (!late.empty() && late.front().due <= now) {
        Send(late.front().frame);
        late.erase(late.begin());
    }
}

void SimulatedEncoder::Send(const OutgoingFrame& frame) {
    // With self numbering the counter starts at 0x40 and goes 0x40, 0x41 and so on, wrapping from
    // 0xFF to 0 as a uint8_t.
    const uint8_t counter = options.selfNumbering ? ownCounter++
                            : options.zeroCounter ? 0
                                                  : frame.sequenceCounter;
    std::vector<uint8_t> wire = EncodeFrame(frame.message, frame.address, counter, frame.damageCrc);
    const std::string text =
        "msg=" + MessageLog::Hex(frame.message) +
        (options.selfNumbering || options.zeroCounter ? " sqc=" + std::to_string(counter) : "") +
        (frame.damageCrc ? " crc=bad" : "");
    // A pulled cable, a port end at rate 0 or a frame that failed to encode sends nothing.
    if (line.Pulled() || line.PortEnd().Rate() == 0 || wire.empty()) {
        log.Line("LOST " + text);
        return;
    }
    log.Line("TX " + text);
    std::vector<uint8_t> bytes;
    if (options.noise) {
        // Garbage that a receiver hunting for a start byte skips: anything but 0xFE.
        std::uniform_int_distribution<int> count(1, 6);
        std::uniform_int_distribution<int> value(0, 0xFD);
        for (int n = count(noise); n > 0; --n) {
            const int byte = value(noise);
            // Values run 0 to 0xFD; 0xFD becomes 0xFF, so the noise never holds 0xFE. The fixed
            // seed repeats the same noise on every run.
            bytes.push_back(static_cast<uint8_t>(byte == 0xFD ? 0xFF : byte));
        }
    }
    bytes.insert(bytes.end(), wire.begin(), wire.end());
    line.DeviceEnd().Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::optional<uint64_t> SimulatedEncoder::NextEventUs() const {
    // Every late entry is checked because late may be unsorted here. With no event at all, the
    // result is nullopt.
    std::optional<Clock::time_point> wake = device.NextEvent();
    auto earliest = [&wake](Clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
    if (!held.empty()) {
        earliest(held.front().due);
    }
    for (const HeldReply& reply : late) {
        earliest(reply.due);
    }
    if (!heard.empty()) {
        earliest(busyUntil);
    }
    if (const std::optional<uint64_t> arrival = line.DeviceEnd().NextArrivalUs()) {
        earliest(Clock::time_point(std::chrono::microseconds(*arrival)));
    }
    if (!wake) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(wake->time_since_epoch()).count());
}
