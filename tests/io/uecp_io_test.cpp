/*
 * Tests the UECP_IO engine with no real line. ScriptedTransport overrides WriteBytes and ReadBytes
 * so that a Probe decides how many bytes each write takes and which chunk each read returns, and
 * counts both kinds of call. Send queues bytes in sendBuffer, which writes drain in pieces; the IO
 * thread feeds read chunks to the frame assembler, and the assembler hands whole frames to the
 * RecordingReader. The Probe is declared before io, so it outlives the transport and can report
 * what happened while the transport was being destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "io/uecp_io.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

// What a scripted transport did; it outlives the transport so that a test can look
// after the transport is gone.
struct Probe {
    // The default 1 << 30 is far above any frame here, so each write takes everything.
    std::atomic<int> acceptPerCall{1 << 30};
    std::atomic<int> writeCalls{0};
    std::atomic<int> readCalls{0};
    std::atomic<bool> throwOnRead{false};
    // This stays -1 until the assembler's destructor stores the read count at that moment.
    std::atomic<int> readsWhenAssemblerWent{-1};
    std::mutex lock;
    std::deque<Bytes> incoming;
    Bytes written;

    void Arrive(const Bytes& chunk) {
        std::lock_guard<std::mutex> guard(lock);
        incoming.push_back(chunk);
    }
    Bytes Written() {
        std::lock_guard<std::mutex> guard(lock);
        return written;
    }
};

// Notes when the transport releases its frame assembler.
class WatchedAssembler : public AutoFrameBuffer {
public:
    WatchedAssembler(FrameReader* reader, Probe* probe) : AutoFrameBuffer(reader), probe(probe) {}
    ~WatchedAssembler() override { probe->readsWhenAssemblerWent = probe->readCalls.load(); }

private:
    Probe* probe;
};

// The IO engine over a scripted line: writes accept at most acceptPerCall bytes,
// reads hand out the queued chunks one per call, and an empty chunk ends a
// receive pass.
class ScriptedTransport : public UECP_IO {
public:
    // The engine's assembler is replaced with a WatchedAssembler so that its destruction can be
    // observed.
    ScriptedTransport(FrameReader* reader, Probe* probe) : UECP_IO(reader), probe(probe) {
        frameBuffer = std::make_unique<WatchedAssembler>(reader, probe);
    }
    // Close stops the thread here, while this class's overrides and the probe still exist.
    ~ScriptedTransport() override { Close(); }

    // No connection is made: the timeouts are copied, the engine is marked open and its thread is
    // started.
    UECP_IO_Error Open(const ConnectionParameters& parameters) {
        CopyTimeouts(parameters);
        SetOpen(true);
        Start();
        return IDS_ERR_OK;
    }
    void Close() override {
        Stop();
        SetOpen(false);
    }
    int32_t WriteBytes(const uint8_t* bytes, int32_t length) override {
        ++probe->writeCalls;
        // Each write is capped at acceptPerCall; a cap of 0 models a line that accepts nothing.
        const int32_t n = std::min<int32_t>(length, probe->acceptPerCall.load());
        std::lock_guard<std::mutex> guard(probe->lock);
        probe->written.insert(probe->written.end(), bytes, bytes + n);
        return n;
    }
    int32_t ReadBytes(uint8_t* buffer, int32_t maximum) override {
        ++probe->readCalls;
        if (probe->throwOnRead) {
            throw std::runtime_error("line broke");
        }
        std::lock_guard<std::mutex> guard(probe->lock);
        if (probe->incoming.empty()) {
            return 0;
        }
        Bytes& chunk = probe->incoming.front();
        // An empty chunk is consumed and returns 0, which ends the current pass, so the next chunk
        // arrives in a later pass.
        if (chunk.empty()) {
            probe->incoming.pop_front();
            return 0;
        }
        // A chunk larger than maximum is handed out over several calls.
        const int32_t n = std::min<int32_t>(maximum, static_cast<int32_t>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty()) {
            probe->incoming.pop_front();
        }
        return n;
    }
    int32_t Queued() {
        MutexLock hold(*sendBuffer);
        return sendBuffer->Count();
    }

private:
    Probe* probe;
};

ConnectionParameters Timeouts(uint32_t sendTimeoutMs) {
    ConnectionParameters p;
    p.sendTimeoutMs = sendTimeoutMs;
    p.readTimeoutMs = 700;
    p.connectTimeoutMs = 600;
    return p;
}

class UecpIoTest : public ::testing::Test {
protected:
    Probe probe;
    RecordingReader reader;
    std::unique_ptr<ScriptedTransport> io = std::make_unique<ScriptedTransport>(&reader, &probe);
};

// A closed transport refuses with DEVICE_NOT_OPEN. One byte over capacity is refused whole, and
// nothing is queued.
TEST_F(UecpIoTest, RefusesWhatCannotBeQueued) {
    const Bytes frame = FrameOfLength(10);
    EXPECT_EQ(io->Send(frame.data(), 10), IDS_ERR_DEVICE_NOT_OPEN);

    probe.acceptPerCall = 0;
    io->Open(Timeouts(300));
    const Bytes huge(RingBuffer::kCapacity + 1, 0x55);
    EXPECT_EQ(io->Send(huge.data(), static_cast<int32_t>(huge.size())), IDS_ERR_SEND_BUFFER_FULL);
    EXPECT_EQ(io->Queued(), 0);
}

// With writes taking nothing, Send waits out the 200 ms timeout and returns SEND_TIMEOUT. All 10
// bytes stay queued until ClearSendBuffer.
TEST_F(UecpIoTest, WriteThatAcceptsNothingTimesOutAndKeepsTheFrame) {
    probe.acceptPerCall = 0;
    io->Open(Timeouts(200));
    const Bytes frame = FrameOfLength(10);
    const auto start = Clock::now();
    EXPECT_EQ(io->Send(frame.data(), 10), IDS_ERR_SEND_TIMEOUT);
    EXPECT_GE(MsSince(start), 190);  // the two clocks round milliseconds apart
    EXPECT_EQ(io->Queued(), 10);
    EXPECT_GT(probe.writeCalls.load(), 0);

    io->ClearSendBuffer();
    EXPECT_EQ(io->Queued(), 0);
}

// A 300-byte frame at 100 bytes per write needs exactly 3 writes, and each piece reaches the hook
// as Sent, in order. Close runs before Detach so every write is finished.
TEST_F(UecpIoTest, ShortWritesGoOutInOrderAndEachChunkReachesTheHooks) {
    RecordingHook hook;
    hook.Attach(HookRegistry::Instance());
    probe.acceptPerCall = 100;
    io->Open(Timeouts(2000));
    const Bytes frame = FrameOfLength(300);
    ASSERT_EQ(io->Send(frame.data(), 300), IDS_ERR_OK);
    io->Close();
    hook.Detach();

    EXPECT_EQ(probe.Written(), frame);
    EXPECT_EQ(probe.writeCalls.load(), 3);
    const auto chunks = hook.Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].direction, IODirection::Sent);
        EXPECT_EQ(chunks[i].bytes, Bytes(frame.begin() + 100 * i, frame.begin() + 100 * (i + 1)));
    }
}

// The first two frames share one chunk. The third arrives one byte per pass, so the assembler must
// keep a partial frame across passes. The 20 ms pause shows that no extra frame follows.
TEST_F(UecpIoTest, ReceivedChunksBecomeFramesWhateverTheirCut) {
    const Bytes first = FrameOfLength(6, 1);
    const Bytes second = FrameOfLength(9, 40);
    const Bytes third = FrameOfLength(5, 80);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    probe.Arrive(both);
    for (uint8_t b : third) {
        probe.Arrive({b});
        probe.Arrive({});
    }
    io->Open(Timeouts(500));
    ASSERT_TRUE(WaitUntil([&] { return reader.Count() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto frames = reader.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(frames[1], second);
    EXPECT_EQ(frames[2], third);
    for (auto id : reader.Threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// While closed, SetParameters copies all three timeouts; while open, it is refused and the old
// send timeout stays.
TEST_F(UecpIoTest, SetParametersWhileOpenKeepsTheOldTimeouts) {
    EXPECT_EQ(io->SetParameters(Timeouts(1234)), IDS_ERR_OK);
    EXPECT_EQ(io->SendTimeoutMs(), 1234u);
    EXPECT_EQ(io->ReadTimeoutMs(), 700u);
    EXPECT_EQ(io->ConnectTimeoutMs(), 600u);
    io->Open(Timeouts(300));
    EXPECT_EQ(io->SetParameters(Timeouts(999)), IDS_ERR_DEVICE_ALREADY_OPEN);
    EXPECT_EQ(io->SendTimeoutMs(), 300u);
}

TEST_F(UecpIoTest, CloseIsHarmlessWhenNeverOpenedAndWhenRepeated) {
    io->Close();
    EXPECT_FALSE(io->IsOpen());
    EXPECT_FALSE(io->Running());
    io->Open(Timeouts(300));
    EXPECT_TRUE(io->Running());
    io->Close();
    io->Close();
    EXPECT_FALSE(io->IsOpen());
    EXPECT_FALSE(io->Running());
}

// After ReadBytes throws, at most two more reads happen, yet Running stays true until Close. Send
// then times out because nothing writes the queue.
TEST_F(UecpIoTest, FailingPumpEndsTheLoopButNotTheThreadUntilClose) {
    io->Open(Timeouts(150));
    ASSERT_TRUE(WaitUntil([&] { return probe.readCalls.load() > 0; }));
    const int readsBeforeFailure = probe.readCalls.load();
    probe.throwOnRead = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(probe.readCalls.load(), readsBeforeFailure + 2);
    EXPECT_TRUE(io->Running());

    const Bytes frame = FrameOfLength(10);
    EXPECT_EQ(io->Send(frame.data(), 10), IDS_ERR_SEND_TIMEOUT);
    io->Close();
    EXPECT_FALSE(io->Running());
}

// Fifty queued frames keep the thread busy. After reset, the read count must not grow past the
// value recorded when the assembler went, which shows the thread stopped first.
TEST_F(UecpIoTest, DeletingAnOpenTransportStopsItsThreadBeforeTheBuffersGo) {
    for (int i = 0; i < 50; ++i) {
        probe.Arrive(FrameOfLength(20, static_cast<uint8_t>(i)));
    }
    io->Open(Timeouts(300));
    ASSERT_TRUE(WaitUntil([&] { return probe.readCalls.load() > 5; }));
    io.reset();
    const int readsAtRelease = probe.readsWhenAssemblerWent.load();
    ASSERT_GE(readsAtRelease, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(probe.readCalls.load(), readsAtRelease);
}

}  // namespace
