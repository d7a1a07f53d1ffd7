#include "devsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/thread_priority.h"

namespace {

using std::chrono::milliseconds;

// Quiet time after which changed flash is written to the dump.
constexpr milliseconds kDumpQuietTime{200};
// Paced output goes out in slices of about this much line time.
constexpr int kSliceMs = 2;

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(signalPipe[1], &byte, 1);
}

bool InstallSignalHandlers(std::string& error) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

const char* ModeName(DeviceMode mode) {
    switch (mode) {
        case DeviceMode::Firmware:
            return "firmware";
        case DeviceMode::Bios:
            return "bios";
        case DeviceMode::Rebooting:
            return "rebooting";
        case DeviceMode::Gone:
            return "gone";
    }
    return "";
}

}  // namespace

Simulator::Simulator(const DeviceOptions& options, const SimulatorSettings& settings,
                     std::unique_ptr<DeviceLine> line, MessageLog& log)
    : options(options),
      settings(settings),
      line(std::move(line)),
      log(log),
      device(options, flash, log),
      lastMode(device.Mode()),
      lineRate(device.Rate()) {}

Simulator::Clock::duration Simulator::ByteTime() const {
    return ByteTimeAt(lineRate);
}

Simulator::Clock::duration Simulator::ByteTimeAt(int rate) {
    // Ten bits a byte: start bit, eight data bits, stop bit.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(10'000'000) /
                                                        std::max(rate, 1));
}

int Simulator::Run() {
    std::string error;
    if (!InstallSignalHandlers(error)) {
        std::fprintf(stderr, "tarvik-devsim: %s\n", error.c_str());
        return 1;
    }
    if (!settings.flashDumpPath.empty() && !flash.WriteDump(settings.flashDumpPath)) {
        std::fprintf(stderr, "tarvik-devsim: cannot write %s\n", settings.flashDumpPath.c_str());
        return 1;
    }
    // The device answers in its own time however busy the machine is, as a
    // real encoder does: a tester's load must not make it miss the updater's
    // answer waits.
    RaiseCurrentThreadPriorityForDevice();
    if (options.pace) {
        // The kernel may let a timed wait run up to 50 us long by default;
        // paced bytes are due to the microsecond.
        prctl(PR_SET_TIMERSLACK, 1UL);
    }
    std::printf("READY %s\n", line->ReadyText().c_str());
    std::fflush(stdout);

    bool stop = false;
    while (!stop) {
        Clock::time_point now = Clock::now();
        device.Tick(now);
        if (device.Mode() != lastMode) {
            // A restart forgets whatever half frame the receiver held, and the
            // frames not yet handled.
            cutter.Reset();
            heard.clear();
            lastMode = device.Mode();
        }
        if (device.Rate() != 0) {
            lineRate = device.Rate();
        }
        if (device.TakeFlashFinished()) {
            UpdateDump(now, true);
        }
        if (line && device.LineVanished()) {
            line.reset();
            input.clear();
            output.clear();
        }
        if (line && !input.empty() && input.front().judgeAtDue) {
            SampleRate(now, line->CurrentRate());
        }
        while (!input.empty() && input.front().due <= now) {
            if (input.front().judgeAtDue) {
                input.front().chunk.rate = RateAt(input.front().due);
            }
            Process(input.front().chunk, now);
            heardAt = input.front().due;
            input.pop_front();
        }
        ReleaseHeldReplies(now);
        HandleHeardFrames(now);
        Transmit(now);
        UpdateDump(now, false);

        std::vector<pollfd> fds = {pollfd{signalPipe[0], POLLIN, 0}};
        const size_t stdinIndex = fds.size();
        fds.push_back(pollfd{settings.exitOnStdinEof ? STDIN_FILENO : -1, POLLIN, 0});
        const size_t lineIndex = fds.size();
        if (line) {
            line->AddPollFds(fds, outputBlocked);
        }
        const std::optional<timespec> wait = WaitTime(Clock::now());
        if (ppoll(fds.data(), fds.size(), wait ? &*wait : nullptr, nullptr) < 0 && errno != EINTR) {
            std::fprintf(stderr, "tarvik-devsim: poll: %s\n", std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) {
            stop = true;
        }
        if (fds[stdinIndex].revents != 0) {
            char buffer[256];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                stop = true;
            }
        }
        if (line) {
            std::vector<ReceivedChunk> chunks;
            line->Service(&fds[lineIndex], chunks);
            Receive(chunks, Clock::now());
            // Try again; a line that still takes nothing sets it once more.
            outputBlocked = false;
        }
    }
    UpdateDump(Clock::now(), true);
    line.reset();
    log.Line("END bytes-received=" + std::to_string(bytesReceived) +
             " bytes-sent=" + std::to_string(bytesSent));
    return 0;
}

void Simulator::Receive(std::vector<ReceivedChunk>& chunks, Clock::time_point now) {
    for (ReceivedChunk& chunk : chunks) {
        bytesReceived += static_cast<long long>(chunk.bytes.size());
        if (options.uart && chunk.rate > 0) {
            // The bytes leave the sender one after the other at the rate they
            // were written at; each is heard at the rate in force as it ends.
            SampleRate(now, chunk.rate);
            Clock::time_point end = std::max(uartClock, now);
            for (const uint8_t byte : chunk.bytes) {
                end += ByteTimeAt(chunk.rate);
                input.push_back(PendingInput{end, ReceivedChunk{{byte}, 0}, true});
            }
            uartClock = end;
            continue;
        }
        Clock::time_point due = now;
        if (options.pace) {
            // The last byte of a chunk arrives only after the whole chunk has
            // crossed the line.
            due = std::max(inputClock, now) +
                  ByteTime() * static_cast<Clock::rep>(chunk.bytes.size());
            inputClock = due;
        }
        input.push_back(PendingInput{due, std::move(chunk)});
    }
}

void Simulator::SampleRate(Clock::time_point now, int rate) {
    if (rateSamples.empty() || rateSamples.back().rate != rate) {
        rateSamples.push_back(RateSample{now, rate});
    }
    // Only the samples that a byte still on its way can be judged by are kept.
    const Clock::time_point oldestDue = input.empty() ? now : input.front().due;
    while (rateSamples.size() > 1 && rateSamples[1].at <= oldestDue) {
        rateSamples.pop_front();
    }
}

int Simulator::RateAt(Clock::time_point at) const {
    int rate = rateSamples.empty() ? -1 : rateSamples.front().rate;
    for (const RateSample& sample : rateSamples) {
        if (sample.at > at) {
            break;
        }
        rate = sample.rate;
    }
    return rate;
}

void Simulator::Process(const ReceivedChunk& chunk, Clock::time_point now) {
    const int rate = device.Rate();
    if (rate == 0) {
        log.Line("IGNORED bytes=" + std::to_string(chunk.bytes.size()) +
                 " mode=" + ModeName(device.Mode()));
        cutter.Reset();
        return;
    }
    if (chunk.rate != 0 && chunk.rate != rate) {
        // At a wrong rate a UART receives garbage; the device hears no frame.
        log.Line("IGNORED bytes=" + std::to_string(chunk.bytes.size()) +
                 " rate=" + std::to_string(chunk.rate));
        cutter.Reset();
        return;
    }
    lastActivity = now;
    std::vector<ReceivedFrame> frames;
    cutter.Feed(chunk.bytes.data(), static_cast<int>(chunk.bytes.size()), frames);
    heard.insert(heard.end(), frames.begin(), frames.end());
}

void Simulator::HandleHeardFrames(Clock::time_point now) {
    while (!heard.empty() && now >= busyUntil) {
        // The device's own clock says when it heard the frame; how late this
        // loop woke up must not delay the reply as well.
        const Clock::time_point heardBy = std::max(heardAt, busyUntil);
        std::vector<OutgoingFrame> replies;
        device.OnFrame(heard.front(), now, replies);
        heard.pop_front();
        for (const OutgoingFrame& reply : replies) {
            if (reply.lateMs > 0) {
                log.Line("LATE ms=" + std::to_string(reply.lateMs) +
                         " msg=" + MessageLog::Hex(reply.message));
                late.push_back(HeldReply{heardBy + milliseconds(reply.lateMs), reply});
                continue;
            }
            if (reply.delayMs > 0) {
                busyUntil = std::max(busyUntil, now + milliseconds(reply.delayMs));
                log.Line("BUSY ms=" + std::to_string(reply.delayMs) +
                         " before msg=" + MessageLog::Hex(reply.message));
            }
            if (busyUntil > now) {
                held.push_back(HeldReply{busyUntil, reply});
            } else {
                Queue(reply, heardBy);
            }
        }
    }
}

void Simulator::ReleaseHeldReplies(Clock::time_point now) {
    while (!held.empty() && held.front().due <= now) {
        Queue(held.front().frame, held.front().due);
        held.pop_front();
    }
    for (auto reply = late.begin(); reply != late.end();) {
        if (reply->due <= now) {
            Queue(reply->frame, reply->due);
            reply = late.erase(reply);
        } else {
            ++reply;
        }
    }
}

void Simulator::Queue(const OutgoingFrame& frame, Clock::time_point at) {
    const uint8_t counter = options.selfNumbering ? ownCounter++
                            : options.zeroCounter ? 0
                                                  : frame.sequenceCounter;
    std::vector<uint8_t> wire = EncodeFrame(frame.message, frame.address, counter, frame.damageCrc);
    const std::string text =
        "msg=" + MessageLog::Hex(frame.message) +
        (options.selfNumbering || options.zeroCounter ? " sqc=" + std::to_string(counter) : "") +
        (frame.damageCrc ? " crc=bad" : "");
    if (!line || !line->PeerPresent() || wire.empty()) {
        log.Line("LOST " + text);
        return;
    }
    log.Line("TX " + text);
    if (output.empty()) {
        // An idle line starts sending when the reply was ready, not when it
        // last fell quiet.
        outputClock = std::max(outputClock, at);
    }
    if (options.noise) {
        // Garbage that a receiver hunting for a start byte skips: anything but 0xFE.
        std::uniform_int_distribution<int> count(1, 6);
        std::uniform_int_distribution<int> value(0, 0xFD);
        for (int n = count(noise); n > 0; --n) {
            int byte = value(noise);
            output.push_back(static_cast<uint8_t>(byte == 0xFD ? 0xFF : byte));
        }
    }
    output.insert(output.end(), wire.begin(), wire.end());
}

void Simulator::Transmit(Clock::time_point now) {
    if (!line || output.empty() || outputBlocked) {
        return;
    }
    size_t count = std::min<size_t>(output.size(), 4096);
    if (options.pace) {
        count = PacedSliceSize();
        // A receiver has a byte only once its stop bit has crossed the line.
        if (now < outputClock + ByteTime() * static_cast<Clock::rep>(count)) {
            return;
        }
    }
    std::vector<uint8_t> slice(output.begin(), output.begin() + static_cast<long>(count));
    const int written = line->Write(slice.data(), static_cast<int>(slice.size()));
    if (written < 0) {
        output.clear();
        return;
    }
    bytesSent += written;
    output.erase(output.begin(), output.begin() + written);
    if (options.pace) {
        outputClock += ByteTime() * written;
    }
    outputBlocked = static_cast<size_t>(written) < count;
}

size_t Simulator::PacedSliceSize() const {
    return std::min<size_t>(output.size(),
                            static_cast<size_t>(std::max(1, lineRate / 10 * kSliceMs / 1000)));
}

void Simulator::UpdateDump(Clock::time_point now, bool force) {
    if (settings.flashDumpPath.empty() || !flash.Dirty()) {
        return;
    }
    if (force || now - lastActivity >= kDumpQuietTime) {
        if (!flash.WriteDump(settings.flashDumpPath) && force) {
            std::fprintf(stderr, "tarvik-devsim: cannot write %s\n",
                         settings.flashDumpPath.c_str());
        }
    }
}

std::optional<timespec> Simulator::WaitTime(Clock::time_point now) const {
    std::optional<Clock::time_point> wake = device.NextEvent();
    auto earliest = [&wake](Clock::time_point at) {
        wake = wake ? std::min(*wake, at) : at;
    };
    if (!input.empty()) {
        earliest(input.front().due);
        if (input.front().judgeAtDue) {
            // The other side may change its settings at any moment meanwhile.
            earliest(now + milliseconds(1));
        }
    }
    if (!held.empty()) {
        earliest(held.front().due);
    }
    for (const HeldReply& reply : late) {
        earliest(reply.due);
    }
    if (!heard.empty()) {
        earliest(busyUntil);
    }
    if (!output.empty() && !outputBlocked) {
        earliest(options.pace
                     ? outputClock + ByteTime() * static_cast<Clock::rep>(PacedSliceSize())
                     : now);
    }
    if (flash.Dirty() && !settings.flashDumpPath.empty()) {
        earliest(lastActivity + kDumpQuietTime);
    }
    const int interval = line ? line->PollIntervalMs() : -1;
    if (interval >= 0) {
        earliest(now + milliseconds(interval));
    }
    if (!wake) {
        return std::nullopt;
    }
    // Paced bytes are due to the microsecond; a wait rounded to whole
    // milliseconds would add most of one to every frame.
    const auto left = std::clamp<Clock::duration>(*wake - now, Clock::duration::zero(),
                                                  std::chrono::seconds(60));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          left - seconds)
                                          .count())};
}
