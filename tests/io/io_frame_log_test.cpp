/*
 * Exercises IOFrameLog end to end. A serial transport on a pseudo-terminal reports its traffic to
 * the HookRegistry, and the started log posts each frame to a QueueDispatcher. LogFrame runs only
 * when the test thread drains that dispatcher. The fixture opens the port and starts the log in
 * SetUp. Tests check order, direction and thread, that noise and over-long frames are left out,
 * and that a second Start attaches no second hook. They also check that Stop ends logging of new
 * traffic and that calls queued for a destroyed log do nothing. Separate tests cover hook
 * attachment and dispatcher ordering and timeouts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "io/io_frame_log.h"
#include "io/serial_uecp_io.h"
#include "platform/queue_dispatcher.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

constexpr int kFrameLogPort = 9;

// A frame log that keeps what reached LogFrame and on which thread.
class RecordingLog : public IOFrameLog {
public:
    struct Entry {
        Bytes frame;
        IODirection direction;
        std::thread::id thread;
    };
    // The entries live outside the log, so the test can read them after the log is stopped or
    // destroyed.
    explicit RecordingLog(OwnerThreadDispatcher& dispatcher, std::vector<Entry>* entries)
        : IOFrameLog(dispatcher), entries(entries) {}
    // Stops here, while the LogFrame override is still part of the object.
    ~RecordingLog() override { Stop(); }

    void LogFrame(const uint8_t* frame, int length, IODirection direction) override {
        // Records the calling thread so tests can check that LogFrame ran on the draining thread,
        // not the transport's.
        entries->push_back({Bytes(frame, frame + length), direction, std::this_thread::get_id()});
    }

private:
    std::vector<Entry>* entries;
};

// A serial transport over a pseudo-terminal, the owner thread's dispatcher (this
// test's thread drains it) and a started frame log.
class FrameLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pty is the device end: bytes written to it arrive as received frames, and what the
        // transport sends is read back from it.
        ASSERT_TRUE(pty.Ok());
        // Maps port number 9 to the pty's slave device so the transport can open it by number.
        ASSERT_TRUE(map.Map(kFrameLogPort, pty.SlavePath()));
        SerialConnectionParameters p;
        p.comPort = kFrameLogPort;
        p.SetBaudRate(115200);
        ASSERT_EQ(io.Open(p), IDS_ERR_OK);
        log.Start();
    }

    void SendFrame(const Bytes& frame) {
        ASSERT_EQ(io.Send(frame.data(), static_cast<int32_t>(frame.size())), IDS_ERR_OK);
        // Reading the bytes back proves they left the transport before the test looks at the log.
        ASSERT_EQ(pty.Read(frame.size()), frame);
    }
    // A frame the device sends, seen by the transport's reader (and so by the hooks).
    void ReceiveFrame(const Bytes& frame) {
        const size_t before = reader.Count();
        ASSERT_TRUE(pty.Write(frame));
        // Waits on the reader, not on the log, because log entries only appear once the dispatcher
        // is drained.
        ASSERT_TRUE(WaitUntil([&] { return reader.Count() > before; }));
    }
    bool DrainUntil(size_t count) {
        // Runs posted calls on this thread until count entries exist, giving up after 5000 ms.
        return dispatcher.RunUntil([&] { return entries.size() >= count; }, 5000);
    }

    PseudoTerminal pty;
    PortMap map;
    // Declared before io, which is given its address at construction.
    RecordingReader reader;
    Serial_UECP_IO io{&reader};
    QueueDispatcher dispatcher;
    // Members are destroyed in reverse order, so log goes first while dispatcher and entries still
    // exist.
    std::vector<RecordingLog::Entry> entries;
    RecordingLog log{dispatcher, &entries};
};

TEST_F(FrameLogTest, SentAndReceivedFramesReachTheOwnerThreadInOrder) {
    const Bytes request = FrameOfLength(10, 1);
    const Bytes answer = FrameOfLength(12, 30);
    SendFrame(request);
    ReceiveFrame(answer);
    ASSERT_TRUE(DrainUntil(2));
    // Nothing is left queued after the two entries, so no frame was posted twice.
    EXPECT_EQ(dispatcher.RunPending(), 0);

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].frame, request);
    EXPECT_EQ(entries[0].direction, IODirection::Sent);
    EXPECT_EQ(entries[1].frame, answer);
    EXPECT_EQ(entries[1].direction, IODirection::Received);
    for (const auto& e : entries) {
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
}

TEST_F(FrameLogTest, NoiseAndTornFramesAreNotLogged) {
    // One byte over the limit, so it is dropped and never completes a frame.
    const Bytes tooLong = FrameOfLength(AutoFrameBuffer::kMaxFrameLength + 1, 2);
    // Noise: the 0xFF has no 0xFE before it, so it closes no frame.
    ASSERT_TRUE(pty.Write({0x01, 0x02, 0x03, 0xFF, 0x44}));
    ASSERT_TRUE(pty.Write(tooLong));
    const Bytes marker = FrameOfLength(12, 77);
    ReceiveFrame(marker);
    ASSERT_TRUE(DrainUntil(1));
    // Gives any late post time to arrive, so an unwanted entry would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dispatcher.RunPending();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].frame, marker);
}

TEST_F(FrameLogTest, StartingTwiceAttachesOnce) {
    const int hooks = HookRegistry::Instance().HookCount();
    // A second registration would log each frame twice, which the single entry below rules out.
    log.Start();
    EXPECT_EQ(HookRegistry::Instance().HookCount(), hooks);
    SendFrame(FrameOfLength(10));
    ASSERT_TRUE(DrainUntil(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dispatcher.RunPending();
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(FrameLogTest, AfterStopQueuedFramesArriveAndNewTrafficDoesNot) {
    const Bytes queued = FrameOfLength(10, 11);
    SendFrame(queued);
    // The frame sent before Stop is already posted to the dispatcher and still reaches LogFrame
    // when drained.
    log.Stop();
    EXPECT_FALSE(log.Enabled());
    SendFrame(FrameOfLength(10, 22));
    ReceiveFrame(FrameOfLength(12, 33));
    dispatcher.RunPending();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].frame, queued);
}

TEST_F(FrameLogTest, CallsStillQueuedWhenTheLogGoesReachNothing) {
    std::vector<RecordingLog::Entry> lateEntries;
    auto late = std::make_unique<RecordingLog>(dispatcher, &lateEntries);
    late->Start();
    SendFrame(FrameOfLength(10, 44));
    // Destroyed with its call still queued; draining afterwards must not reach the freed log or
    // its entries.
    late.reset();
    dispatcher.RunPending();
    EXPECT_TRUE(lateEntries.empty());
    EXPECT_EQ(entries.size(), 1u);  // the fixture's log is unaffected
}

TEST(HookRegistryTest, AttachingTwiceListsTheHookOnce) {
    HookRegistry& registry = HookRegistry::Instance();
    const int before = registry.HookCount();
    RecordingHook hook;
    // The second Attach to the same registry adds nothing.
    hook.Attach(registry);
    hook.Attach(registry);
    EXPECT_EQ(registry.HookCount(), before + 1);
    EXPECT_EQ(hook.Registry(), &registry);

    const uint8_t chunk[] = {0xFE, 0x01, 0xFF};
    // Notify calls each attached hook directly, with no dispatcher in between.
    registry.Notify(chunk, 3, IODirection::Received);
    ASSERT_EQ(hook.Chunks().size(), 1u);
    EXPECT_EQ(hook.Chunks()[0].direction, IODirection::Received);

    hook.Detach();
    EXPECT_EQ(registry.HookCount(), before);
    EXPECT_EQ(hook.Registry(), nullptr);
    // After Detach, notifications no longer reach the hook.
    registry.Notify(chunk, 3, IODirection::Sent);
    EXPECT_EQ(hook.Chunks().size(), 1u);
}

TEST(QueueDispatcherTest, CallsFromManyThreadsRunOnTheDrainingThreadInPostingOrder) {
    QueueDispatcher dispatcher;
    constexpr int kThreads = 4;
    constexpr int kCalls = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread::id> ranOn;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // Each poster thread posts 500 calls tagged with its own index and sequence number.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // seen and ranOn are written without a lock because every call runs on the thread
                // that drains the dispatcher, which the last loop checks.
                dispatcher.Post([&, t, i] {
                    seen[t].push_back(i);
                    ranOn.push_back(std::this_thread::get_id());
                });
            }
        });
    }
    size_t total = 0;
    EXPECT_TRUE(dispatcher.RunUntil(
        [&] {
            // Recounted from scratch on each check, since calls keep arriving between checks.
            total = 0;
            for (const auto& s : seen) {
                total += s.size();
            }
            return total == kThreads * kCalls;
        },
        10000));
    for (auto& poster : posters) {
        poster.join();
    }
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) {
            // Calls from one thread run in the order that thread posted them; calls from different
            // threads may interleave.
            EXPECT_EQ(s[i], i);
        }
    }
    for (auto id : ranOn) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(QueueDispatcherTest, WaitsAreBoundedAndNothingRunsUnasked) {
    QueueDispatcher dispatcher;
    // With nothing queued, each wait gives up after its 20 ms bound and reports failure.
    EXPECT_FALSE(dispatcher.RunOne(20));
    EXPECT_FALSE(dispatcher.RunUntil([] { return false; }, 20));

    int ran = 0;
    dispatcher.Post([&] { ++ran; });
    dispatcher.Post([&] { ++ran; });
    // Post only queues the call; nothing runs until the queue is drained.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(dispatcher.PendingCount(), 2);
    // A zero wait still runs a call that is already queued.
    EXPECT_TRUE(dispatcher.RunOne(0));
    EXPECT_EQ(ran, 1);
    // RunPending returns how many calls it ran, here the one left.
    EXPECT_EQ(dispatcher.RunPending(), 1);
    EXPECT_EQ(ran, 2);
}

}  // namespace
