#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/auto_frame_buffer.h"
#include "io/frame_reader.h"
#include "io/hook_registry.h"
#include "io/uecp_io.h"
#include "tests/support/port_map.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/wait.h"

namespace transport_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// CPU time (user + system) this process has used so far.
inline int64_t ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A frame with the given message bytes between start and stop byte; none of the
// bytes may be 0xFE or 0xFF.
inline Bytes Frame(const Bytes& inner) {
    Bytes frame(inner.size() + 2);
    frame.front() = 0xFE;
    std::copy(inner.begin(), inner.end(), frame.begin() + 1);
    frame.back() = 0xFF;
    return frame;
}

// A frame of `length` bytes in total.
inline Bytes FrameOfLength(int length, uint8_t seed = 1) {
    Bytes inner;
    for (int i = 0; i < length - 2; ++i) {
        inner.push_back(static_cast<uint8_t>((seed + i) % 0xF0));
    }
    return Frame(inner);
}

// Keeps every frame handed to it, and the thread that delivered it.
class RecordingReader : public FrameReader {
public:
    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer*) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.emplace_back(frame, frame + length);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<Bytes> Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> guard(lock);
        return threads;
    }
    void OnLineLost() override { ++linesLost; }
    int LinesLost() const { return linesLost; }

private:
    std::atomic<int> linesLost{0};
    std::mutex lock;
    std::vector<Bytes> frames;
    std::vector<std::thread::id> threads;
};

// Keeps every chunk the registry shows it.
class RecordingHook : public IOHook {
public:
    struct Chunk {
        Bytes bytes;
        IODirection direction;
    };
    ~RecordingHook() { Detach(); }
    void OnData(const uint8_t* data, int length, IODirection direction) override {
        std::lock_guard<std::mutex> guard(lock);
        chunks.push_back({Bytes(data, data + length), direction});
    }
    std::vector<Chunk> Chunks() {
        std::lock_guard<std::mutex> guard(lock);
        return chunks;
    }

private:
    std::mutex lock;
    std::vector<Chunk> chunks;
};

// A transport that counts the reads its IO thread makes: each pass of the thread
// makes at least one, so the count tells how often the thread ran.
template <typename Transport>
class CountingReads : public Transport {
public:
    explicit CountingReads(FrameReader* reader) : Transport(reader) {}
    // The thread must be gone before this class is: it calls ReadBytes below.
    ~CountingReads() override { this->Close(); }

    int32_t ReadBytes(uint8_t* buffer, int32_t maximum) override {
        ++reads;
        return Transport::ReadBytes(buffer, maximum);
    }

    // Reads made during `ms` of real time.
    int ReadsDuring(int ms) {
        const int before = reads.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return reads.load() - before;
    }

    std::atomic<int> reads{0};
};

// Moves a frame each way twice over an open transport, through the far end of its
// line, and checks after each exchange that the IO thread, with nothing left to
// do, makes no more reads: it sleeps until bytes come or go.
template <typename Transport>
void ExpectTheIOThreadAsleepBetweenExchanges(CountingReads<Transport>& io, RecordingReader& reader,
                                             const std::function<bool(const Bytes&)>& farEndSend,
                                             const std::function<Bytes(size_t)>& farEndReceive) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const Bytes out = FrameOfLength(10, static_cast<uint8_t>(round));
        ASSERT_EQ(io.Send(out.data(), static_cast<int32_t>(out.size())), IDS_ERR_OK);
        EXPECT_EQ(farEndReceive(out.size()), out);
        const Bytes in = FrameOfLength(12, static_cast<uint8_t>(round + 20));
        ASSERT_TRUE(farEndSend(in));
        ASSERT_TRUE(WaitUntil([&] { return reader.Count() == static_cast<size_t>(round); }));
        EXPECT_EQ(reader.Frames().back(), in);

        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pass ends
        EXPECT_LE(io.ReadsDuring(500), 1) << "the IO thread polls a quiet line";
    }
}

}  // namespace transport_test
