// The message handler against a device played by the test on the master side of a
// real pseudo-terminal: the test sends exactly the frames each case needs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "io/io_error.h"
#include "platform/monotonic_clock.h"
#include "tests/uecp/handler_test_support.h"
#include "tests/uecp/pty_device.h"
#include "uecp/dravo_message_handler.h"
#include "uecp/message_handler.h"

namespace {

const std::vector<uint8_t> kVersionAnswer{0x2D, 0x08, 0x52, 0x53, 0x7E, 'V', '1', '.', '2', '3'};

// Exposes the received-frame queue, which no request can observe because every
// request empties it first.
class InspectableHandler : public UECPMessageHandler {
public:
    ~InspectableHandler() override { Close(); }
    using UECPMessageHandler::receivedFrames;
};

UECPRequest CommandWithoutAnswer() {
    UECPRequest request{};
    SetMessage(request, {0x2D, 0x03, 0x52, 0x53, 0x53});
    return request;
}

class HandlerOverPty : public ::testing::Test {
protected:
    // ASSERT_EQ in a void helper only returns from the helper, so a failed Open is recorded as a
    // failure but the calling test keeps running. The read timeout given here is the answer
    // timeout the later cases measure against.
    void OpenWithTimeout(uint32_t readTimeoutMs) {
        handler.SetSerialParameters(SerialParams(device.ComPort(), readTimeoutMs));
        ASSERT_EQ(handler.Open(), IDS_ERR_OK);
    }

    PtyDevice device{kTestComPort};
    // Declared after the device, so the handler is destroyed first and its Close runs while the
    // pseudo-terminal still exists.
    InspectableHandler handler;
};

TEST_F(HandlerOverPty, AckAndAnswerCompleteTheRequestOnTheWireBytesOfTheFormat) {
    // The responder runs once for every frame the device receives, so each request here is
    // acknowledged with code 0 and then answered.
    device.SetResponder([](const ReceivedFrame&, PtyDevice& d) {
        d.SendAck(0);
        d.Send(kVersionAnswer);
    });
    OpenWithTimeout(2000);

    // Two requests are sent so that the second frame, written after the counter has moved on, is
    // the one pinned byte for byte.
    UECPRequest first = VersionRequest();
    ASSERT_EQ(handler.SendRequest(first), IDS_ERR_OK);
    UECPRequest second = VersionRequest();
    ASSERT_EQ(handler.SendRequest(second), IDS_ERR_OK);

    ASSERT_TRUE(second.answer);
    EXPECT_EQ(
        std::vector<uint8_t>(second.answer->Data(), second.answer->Data() + second.answer->Size()),
        kVersionAnswer);
    const std::vector<ReceivedFrame> frames = device.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequenceCounter, 0);
    // The first frame is checked only by its counter, while the second is compared whole, so any
    // change in how a request is encoded fails here.
    EXPECT_EQ(frames[1].wire, (std::vector<uint8_t>{0xFE, 0x00, 0x00, 0x01, 0x05, 0x2D, 0x03, 0x52,
                                                    0x53, 0x7E, 0x5A, 0xE4, 0xFF}));
}

TEST_F(HandlerOverPty, SequenceCounterRunsFromZeroTo255ThenOneAndFailuresAdvanceIt) {
    UECPRequest notOpen = CommandWithoutAnswer();
    // A request on a closed handler is refused before anything is written, yet the later check
    // that a fresh Open starts at 0 still holds.
    EXPECT_EQ(handler.SendRequest(notOpen), IDS_ERR_DEVICE_NOT_OPEN);

    OpenWithTimeout(100);
    // With no acknowledgement awaited and no responder set, each request completes once its frame
    // is written, so 257 requests run without waiting on the device.
    handler.SetAwaitAck(false);
    for (int i = 0; i < 257; ++i) {
        UECPRequest request = CommandWithoutAnswer();
        ASSERT_EQ(handler.SendRequest(request), IDS_ERR_OK) << "request " << i;
    }
    ASSERT_TRUE(device.WaitForFrames(257, 10000));
    std::vector<ReceivedFrame> frames = device.Frames();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(frames[static_cast<size_t>(i)].sequenceCounter, i);
        ASSERT_TRUE(frames[static_cast<size_t>(i)].crcOk);
    }
    // Worked wrap: requests 0 to 255 carry counters 0 to 255, and the 257th carries 1, not 0, so 0
    // appears only as the first counter after Open.
    EXPECT_EQ(frames[256].sequenceCounter, 1);

    // Reopening starts again at 0; a request that fails still uses up its number.
    handler.Close();
    device.ClearFrames();
    OpenWithTimeout(100);
    handler.SetAwaitAck(true);
    UECPRequest unanswered = CommandWithoutAnswer();
    // With a 100 ms timeout and no responder, this request times out, but the next one still gets
    // counter 1, so a failed request keeps its number.
    EXPECT_EQ(handler.SendRequest(unanswered), IDS_ERR_READ_TIMEOUT);
    handler.SetAwaitAck(false);
    UECPRequest next = CommandWithoutAnswer();
    EXPECT_EQ(handler.SendRequest(next), IDS_ERR_OK);
    ASSERT_TRUE(device.WaitForFrames(2, 5000));
    frames = device.Frames();
    EXPECT_EQ(frames[0].sequenceCounter, 0);
    EXPECT_EQ(frames[1].sequenceCounter, 1);
}

TEST_F(HandlerOverPty, NegativeAcknowledgementsMapToResultCodesAndSkipTheAnswer) {
    // Atomic because the responder reads it while the loop below changes it between requests.
    std::atomic<int> ackCode{0};
    const ScopedResponder responder(device, [&](const ReceivedFrame&, PtyDevice& d) {
        d.SendAck(static_cast<uint8_t>(ackCode.load()));
        d.Send(kVersionAnswer);
    });
    OpenWithTimeout(2000);

    struct Case {
        int code;
        int expected;
    };
    std::vector<Case> cases{{0, IDS_ERR_OK},
                            {18, IDS_ERR_NACK_UNDEFINED},
                            {100, IDS_ERR_NACK_UNDEFINED},
                            {255, IDS_ERR_NACK_UNDEFINED}};
    // The test takes refusal codes 1 to 17 to map onto consecutive result codes: code 1 expects 15
    // and code 17 expects 31. Codes 18, 100 and 255 all fall back to the undefined refusal.
    for (int code = 1; code <= 17; ++code) {
        cases.push_back({code, code + 14});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ackCode = c.code;
        UECPRequest request = VersionRequest();
        EXPECT_EQ(handler.SendRequest(request), c.expected);
        // An answer is kept only after acknowledgement code 0, even though the responder sends the
        // answer after every refusal too.
        EXPECT_EQ(request.answer != nullptr, c.code == 0);
    }
}

TEST_F(HandlerOverPty, SilenceEndsInReadTimeoutOnceTheAnswerTimeoutHasPassed) {
    struct Case {
        const char* what;
        bool ackFirst;
    };
    for (const Case c :
         {Case{"no acknowledgement", false}, Case{"acknowledged, no answer", true}}) {
        SCOPED_TRACE(c.what);
        device.SetResponder([c](const ReceivedFrame&, PtyDevice& d) {
            if (c.ackFirst) {
                d.SendAck(0);
            }
        });
        // Each case opens afresh and closes at the end, so the second case starts from a new
        // connection with the new responder.
        OpenWithTimeout(300);
        UECPRequest request = VersionRequest();
        const Stopwatch watch;
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_READ_TIMEOUT);
        // 299 rather than 300 allows for the stopwatch and the handler's clock rounding to whole
        // milliseconds at different moments.
        EXPECT_GE(watch.ElapsedMs(), 299);  // the two clocks round milliseconds apart
        EXPECT_FALSE(request.answer);
        handler.Close();
    }
}

TEST_F(HandlerOverPty, FramesThatKeepArrivingButNeverMatchGiveNoAckOrNoAnswer) {
    struct Case {
        const char* what;
        bool ackFirst;
        std::vector<uint8_t> other;
        uint8_t answerCommand;
        int expected;
    };
    const std::vector<Case> cases{
        {"answers instead of an acknowledgement", false, kVersionAnswer, 0, IDS_ERR_NO_ACK},
        {"acknowledgements instead of an answer", true, {0x18, 0x00}, 0, IDS_ERR_NO_ANSWER},
        {"answers to another command",
         true,
         {0x2D, 0x08, 0x52, 0x53, 0x7F, 'x', 'x', 'x', 'x', 'x'},
         0x7E,
         IDS_ERR_NO_ANSWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        // The responder repeats the unwanted frame every 5 ms for up to 10 s or until done is set,
        // so frames keep arriving for the whole wait.
        const ScopedResponder responder(device, [&](const ReceivedFrame&, PtyDevice& d) {
            if (c.ackFirst) {
                d.SendAck(0);
            }
            const Stopwatch spam;
            while (!done && spam.ElapsedMs() < 10000) {
                d.Send(c.other);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        OpenWithTimeout(400);
        UECPRequest request = VersionRequest();
        request.answerCommand = c.answerCommand;
        const Stopwatch watch;
        // The result still comes after the 400 ms timeout, so arriving frames do not push the
        // deadline back. The code tells whether the wait ended still lacking the acknowledgement
        // or the answer.
        EXPECT_EQ(handler.SendRequest(request), c.expected);
        done = true;
        // done is set first so the sending loop ends, and only then is the responder removed.
        device.SetResponder(nullptr);
        EXPECT_GE(watch.ElapsedMs(), 399);  // the two clocks round milliseconds apart
        EXPECT_FALSE(request.answer);
        handler.Close();
    }
}

TEST_F(HandlerOverPty, AnAnswerBeforeItsAcknowledgementIsDropped) {
    device.SetResponder([](const ReceivedFrame&, PtyDevice& d) {
        // The answer arrives before its acknowledgement, is discarded, and nothing further comes,
        // so the request times out instead of succeeding.
        d.Send(kVersionAnswer);
        d.SendAck(0);
    });
    OpenWithTimeout(300);
    UECPRequest request = VersionRequest();
    EXPECT_EQ(handler.SendRequest(request), IDS_ERR_READ_TIMEOUT);
    EXPECT_FALSE(request.answer);
}

TEST_F(HandlerOverPty, AFrameWithABadCrcEndsTheWaitWithCrcError) {
    for (const bool damageAnswer : {false, true}) {
        SCOPED_TRACE(damageAnswer ? "answer damaged" : "acknowledgement damaged");
        device.SetResponder([damageAnswer](const ReceivedFrame&, PtyDevice& d) {
            // The second argument damages that frame's CRC. In the first pass the acknowledgement
            // is damaged, in the second only the answer.
            d.Send({0x18, 0x00}, !damageAnswer);
            d.Send(kVersionAnswer, damageAnswer);
        });
        OpenWithTimeout(2000);
        UECPRequest request = VersionRequest();
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_CRC);
        EXPECT_FALSE(request.answer);
        handler.Close();
    }
}

TEST_F(HandlerOverPty, FramesTooShortToCheckAreSkippedWithoutReadingPastTheirEnd) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> replies;
        bool expectAnswer;
        uint8_t answerCommand;
        int expected;
    };
    // Each short or empty frame must be skipped without ending the wait, so the frame after it
    // still decides the result. For example, a lone 0x18 followed by 0x18 0x03 yields the refusal
    // 3.
    const std::vector<Case> cases{
        {"a lone acknowledgement element", {{0x18}, {0x18, 0x00}}, false, 0, IDS_ERR_OK},
        {"a lone acknowledgement element, then a refusal",
         {{0x18}, {0x18, 0x03}},
         false,
         0,
         IDS_ERR_NACK_3},
        {"an answer too short to hold its command",
         {{0x18, 0x00}, {0x2D, 0x03, 0x52, 0x53}, kVersionAnswer},
         true,
         0x7E,
         IDS_ERR_OK},
        {"a frame without message bytes", {{0x18, 0x00}, {}, kVersionAnswer}, true, 0, IDS_ERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedResponder responder(device, [&](const ReceivedFrame&, PtyDevice& d) {
            for (const std::vector<uint8_t>& reply : c.replies) {
                d.Send(reply);
            }
        });
        OpenWithTimeout(2000);
        UECPRequest request = VersionRequest();
        request.expectAnswer = c.expectAnswer;
        request.answerCommand = c.answerCommand;
        EXPECT_EQ(handler.SendRequest(request), c.expected);
        if (c.expectAnswer) {
            ASSERT_TRUE(request.answer);
            // The answer kept is the full version frame, not the short frame sent before it.
            EXPECT_EQ(request.answer->Size(), static_cast<int>(kVersionAnswer.size()));
        }
        device.SetResponder(nullptr);
        handler.Close();
    }
}

TEST_F(HandlerOverPty, FortyFramesWhileNobodyWaitsLeaveTheLast32) {
    OpenWithTimeout(2000);
    // No request is pending, so every frame goes into the received queue, which drops its oldest
    // entries once full.
    for (uint8_t i = 0; i < 40; ++i) {
        device.Send({0x2D, i});
    }
    // The oldest frame left is number 8 only once all 40 have arrived.
    const Stopwatch watch;
    // The reader fills the queue concurrently, so the test polls under the queue's lock until the
    // oldest entry carries index 8, giving up after 10 s.
    for (;;) {
        {
            MutexLock lock(handler.receivedFrames);
            const FrameData* first = handler.receivedFrames.First();
            if (first && first->Data()[1] == 8) {
                break;
            }
        }
        ASSERT_LT(watch.ElapsedMs(), 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    MutexLock lock(handler.receivedFrames);
    // 40 frames minus the 8 dropped leaves 32, which is the queue limit, in arrival order 8 to 39.
    ASSERT_EQ(handler.receivedFrames.Count(), UECPMessageHandler::kMaxQueuedFrames);
    for (int expected = 8; expected < 40; ++expected) {
        std::unique_ptr<FrameData> frame = handler.receivedFrames.RemoveFirst(false);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->Data()[1], expected);
    }
}

TEST_F(HandlerOverPty, TheAnswerTimeoutIsReadFromTheCurrentParametersWhileWaiting) {
    OpenWithTimeout(60000);
    std::thread shorten([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // After 200 ms the answer timeout drops from 60 s to 100 ms. The pending wait must notice
        // this, so it ends long before 30 s.
        handler.SetSerialParameters(SerialParams(device.ComPort(), 100));
    });
    UECPRequest request = VersionRequest();
    const Stopwatch watch;
    EXPECT_EQ(handler.SendRequest(request), IDS_ERR_READ_TIMEOUT);
    EXPECT_LT(watch.ElapsedMs(), 30000);
    shorten.join();
}

TEST_F(HandlerOverPty, EachFrameArrivingDuringAWaitEndsThatWaitAtOnce) {
    device.SetResponder([](const ReceivedFrame&, PtyDevice& d) {
        // The acknowledgement and the answer each come 300 ms apart under a 20 s timeout, so
        // finishing well within 10 s shows each arrival wakes the waiting request.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        d.SendAck(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        d.Send(kVersionAnswer);
    });
    OpenWithTimeout(20000);
    UECPRequest request = VersionRequest();
    const Stopwatch watch;
    EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
    EXPECT_LT(watch.ElapsedMs(), 10000);
    EXPECT_TRUE(request.answer);
    device.SetResponder(nullptr);
}

TEST_F(HandlerOverPty, UnderAStoppedClockTheWaitEndsWhenTheClockPassesTheAnswerTimeout) {
    constexpr uint32_t kTimeoutMs = 600000;
    OpenWithTimeout(kTimeoutMs);
    // The overridden clock stays still and starts 1000 ms short of where an unsigned millisecond
    // count wraps. Advancing by the full timeout crosses the wrap, so the elapsed time must be
    // computed across it.
    ScopedMillisecondClockOverride clock(0u - 1000u);
    std::atomic<bool> finished{false};
    std::atomic<bool> waitingWhenMoved{false};
    std::thread mover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Records whether the request was still waiting at the moment the clock moved, which shows
        // the wait did not end on real elapsed time alone.
        waitingWhenMoved = !finished;
        clock.Advance(kTimeoutMs);
    });
    UECPRequest request = VersionRequest();
    const Stopwatch watch;
    EXPECT_EQ(handler.SendRequest(request), IDS_ERR_READ_TIMEOUT);
    finished = true;
    mover.join();
    EXPECT_TRUE(waitingWhenMoved) << "the wait ended before its time-out";
    EXPECT_LT(watch.ElapsedMs(), 60000);
}

TEST_F(HandlerOverPty, WithoutAckWaitARequestWithoutAnswerReturnsOnceWritten) {
    OpenWithTimeout(5000);
    handler.SetAwaitAck(false);
    UECPRequest request = CommandWithoutAnswer();
    const Stopwatch watch;
    EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
    // Returning well within the 5 s timeout shows no acknowledgement was waited for. The device
    // then confirms the frame actually arrived.
    EXPECT_LT(watch.ElapsedMs(), 5000);
    EXPECT_TRUE(device.WaitForFrames(1, 5000));
}

TEST_F(HandlerOverPty, OpenAndCloseFollowTheirStates) {
    // Open before any parameters are set fails without opening anything.
    EXPECT_EQ(handler.Open(), IDS_ERR_OPEN_PARAMS_NOT_SET);
    EXPECT_FALSE(handler.IsOpen());

    OpenWithTimeout(1000);
    EXPECT_TRUE(handler.LastOpenResult().Ok());
    EXPECT_EQ(handler.Open(), IDS_ERR_DEVICE_ALREADY_OPEN);
    EXPECT_TRUE(handler.IsOpen());
    handler.Close();
    // A second Close on a closed handler is accepted and leaves it closed.
    handler.Close();
    EXPECT_FALSE(handler.IsOpen());
    UECPRequest request = CommandWithoutAnswer();
    EXPECT_EQ(handler.SendRequest(request), IDS_ERR_DEVICE_NOT_OPEN);

    // A port nobody provides: the transport's failure is passed on, with why its
    // port did not open, and nothing stays open.
    handler.SetSerialParameters(SerialParams(31, 1000));
    // The transport's open failure becomes a connect error, and LastOpenResult keeps the
    // transport's own reason.
    EXPECT_EQ(handler.Open(), IDS_ERR_CONNECT);
    EXPECT_EQ(handler.LastOpenResult().status, SerialOpenStatus::kNoSuchDevice);
    EXPECT_FALSE(handler.IsOpen());
}

TEST_F(HandlerOverPty, TheBaseClassSupportsNoDeviceOperation) {
    std::string text;
    uint16_t word = 0;
    ByteBuffer record(14);
    DeviceInfo info;
    // Each device operation on the base handler returns not-supported regardless of its arguments.
    EXPECT_EQ(handler.ReadDeviceInfo(info, 0), IDS_ERR_NOT_SUPPORTED);
    EXPECT_EQ(handler.ReadIdentification(text, 0), IDS_ERR_NOT_SUPPORTED);
    EXPECT_EQ(handler.ReadWord(word, 0), IDS_ERR_NOT_SUPPORTED);
    EXPECT_EQ(handler.WriteRecord(record, 0), IDS_ERR_NOT_SUPPORTED);
}

}  // namespace
