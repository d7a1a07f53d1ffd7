// Replies that come after their request was given up, from a device played by
// the test on a real pseudo-terminal. Whatever the device puts into its
// replies' sequence counter (the request's, always 0, or a running number of
// its own), a reply must never count for a later, different request than the
// one it answers: owed replies are taken in before a different request goes
// out, or the line is let fall quiet; and a reply that comes when nothing is
// owed and no request waits shows that replies were out of step.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/io_error.h"
#include "platform/thread_priority.h"
#include "tests/uecp/handler_test_support.h"
#include "tests/uecp/pty_device.h"
#include "uecp/message_handler.h"

namespace {

constexpr uint32_t kAnswerTimeoutMs = 300;
// What the device's acknowledgement codes 16 and 17 become.
constexpr int kBit7Inverted = 30;
constexpr int kVerifyFailed = 31;

std::vector<uint8_t> Ack(int code) {
    return {0x18, static_cast<uint8_t>(code)};
}

std::vector<uint8_t> VersionAnswer(const std::string& version) {
    std::vector<uint8_t> answer{0x2D, 0x08, 0x52, 0x53, 0x7E};
    std::copy(version.begin(), version.end(), std::back_inserter(answer));
    return answer;
}

// A data block request; blocks with another number are different requests.
UECPRequest Block(uint8_t number) {
    UECPRequest request{};
    SetMessage(request, {0x2D, 0x03, 0x52, 0x53, 0x50, 0x80, 0x00, 0x00, number, 0x01, 0xA5});
    return request;
}

uint8_t BlockNumber(const ReceivedFrame& request) {
    return request.message.size() > 8 ? request.message[8] : 0xFF;
}

// How a device numbers its replies.
enum class Numbering { kEchoes, kAlwaysZero, kOwnCounter };

const char* NumberingName(Numbering numbering) {
    switch (numbering) {
        case Numbering::kEchoes:
            return "Echoing";
        case Numbering::kAlwaysZero:
            return "AlwaysZero";
        case Numbering::kOwnCounter:
            return "SelfNumbering";
    }
    return "";
}

void PrintTo(Numbering numbering, std::ostream* out) {
    *out << NumberingName(numbering);
}

class LateReplies : public ::testing::Test {
protected:
    ~LateReplies() override {
        device.SetResponder(nullptr);
        for (std::thread& thread : later) {
            thread.join();
        }
    }

    void Open() {
        handler.SetSerialParameters(SerialParams(device.ComPort(), kAnswerTimeoutMs));
        ASSERT_EQ(handler.Open(), IDS_ERR_OK);
    }

    // Sends `message` as a reply to `request`, numbered as the device does.
    void Reply(const ReceivedFrame& request, const std::vector<uint8_t>& message) {
        std::lock_guard<std::mutex> lock(replyLock);
        switch (numbering) {
            case Numbering::kEchoes:
                device.SendWithCounter(request.sequenceCounter, message);
                break;
            case Numbering::kAlwaysZero:
                device.SendWithCounter(0, message);
                break;
            case Numbering::kOwnCounter:
                device.SendWithCounter(ownCounter++, message);
                break;
        }
    }

    // The same, `delayMs` later, while the device goes on with what it hears;
    // as the device's own thread, above everything normally scheduled.
    void ReplyLater(const ReceivedFrame& request, const std::vector<uint8_t>& message,
                    int delayMs) {
        std::lock_guard<std::mutex> lock(laterLock);
        later.emplace_back([this, request, message, delayMs] {
            RaiseCurrentThreadPriorityForDevice();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            Reply(request, message);
        });
    }

    Numbering numbering = Numbering::kAlwaysZero;
    std::atomic<bool> lateSent{false};
    std::atomic<bool> block2BeforeLate{false};
    // The device sends frames of its own while this is set.
    std::atomic<bool> chatter{false};
    uint8_t ownCounter = 0x40;
    std::mutex replyLock;
    std::mutex laterLock;
    std::vector<std::thread> later;
    // What the device heard, kept by the fixture: its responder runs on the
    // device's thread until the destructor takes it away, so what it writes
    // must outlive the test's body.
    std::vector<ReceivedFrame> heard;
    PtyDevice device{kTestComPort};
    UECPMessageHandler handler;
};

class EveryNumbering : public LateReplies, public ::testing::WithParamInterface<Numbering> {
protected:
    void SetUp() override { numbering = GetParam(); }
};

class NotEchoing : public EveryNumbering {};

std::string NumberingTestName(const testing::TestParamInfo<Numbering>& info) {
    return NumberingName(info.param);
}

// Block 1's first attempt goes unanswered; its acknowledgement (a refusal)
// arrives only once the device hears the repeat, before the repeat's own (an
// acceptance). The repeat waits the quiet time for the owed reply, then goes
// and takes a reply to an identical request; the other is still owed and is
// taken in before block 2, which gets its own reply (a refusal of its own),
// not the repeat's acceptance.
TEST_P(EveryNumbering, ARepeatTakesAnyReplyToItAndTheOwedOneIsTakenInBeforeTheNextBlock) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        heard.push_back(request);
        if (heard.size() == 2) {
            Reply(heard[0], Ack(17));
            Reply(request, Ack(0));
        } else if (heard.size() == 3) {
            Reply(request, Ack(16));
        }
    });
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_READ_TIMEOUT);
    EXPECT_EQ(handler.RepliesOwed(), 1);
    const Stopwatch repeatTime;
    UECPRequest repeat = Block(1);
    EXPECT_EQ(handler.SendRequest(repeat), kVerifyFailed);
    // The two clocks round milliseconds apart.
    EXPECT_GE(repeatTime.ElapsedMs(), kAnswerTimeoutMs - 1) << "the repeat did not wait";
    EXPECT_EQ(handler.RepliesOwed(), 1);
    UECPRequest next = Block(2);
    EXPECT_EQ(handler.SendRequest(next), kBit7Inverted) << "block 2 took block 1's reply";
    EXPECT_EQ(handler.RepliesOwed(), 0);
    EXPECT_FALSE(handler.RepliesUnproven());
}

// The late refusal of block 1 comes within the quiet time: the repeat goes
// out once it has come, and gets its own acceptance.
TEST_P(EveryNumbering, ARepeatGoesOutOnceTheOwedReplyHasCome) {
    int attempts = 0;
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        if (++attempts == 1) {
            ReplyLater(request, Ack(17), kAnswerTimeoutMs + 100);
        } else {
            Reply(request, Ack(0));
        }
    });
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_READ_TIMEOUT);
    UECPRequest repeat = Block(1);
    EXPECT_EQ(handler.SendRequest(repeat), IDS_ERR_OK) << "the repeat took the late refusal";
    EXPECT_EQ(handler.RepliesOwed(), 0);
}

// The acknowledgement of block 1 comes later than its wait, while the device
// goes on: block 2 goes out only once it has come, and gets its own.
TEST_P(EveryNumbering, ADifferentRequestWaitsForTheOwedReply) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        if (BlockNumber(request) == 1) {
            std::lock_guard<std::mutex> lock(laterLock);
            later.emplace_back([this, request] {
                RaiseCurrentThreadPriorityForDevice();
                std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerTimeoutMs + 150));
                lateSent = true;
                Reply(request, Ack(17));
            });
        } else {
            block2BeforeLate = block2BeforeLate || !lateSent;
            Reply(request, Ack(16));
        }
    });
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_READ_TIMEOUT);
    UECPRequest next = Block(2);
    EXPECT_EQ(handler.SendRequest(next), kBit7Inverted);
    EXPECT_FALSE(block2BeforeLate) << "block 2 went out while block 1's reply was owed";
    EXPECT_FALSE(handler.RepliesUnproven());
}

// Block 1 is lost on the line twice: the repeats go out at once, the third
// attempt is answered (a device that always answers with counter 0 included),
// and the replies the lost attempts owe cost the quiet time before block 2;
// they count as lost, so block 1 and what follows stay unproven until they
// are sent again after the line has been seen quiet.
TEST_P(EveryNumbering, ABlockLostTwiceIsTakenAtItsThirdAttemptAndTheLostRepliesCostTheQuietTime) {
    int attempts = 0;
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        if (BlockNumber(request) != 1 || ++attempts >= 3) {
            Reply(request, Ack(0));
        }
    });
    Open();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        UECPRequest lost = Block(1);
        EXPECT_EQ(handler.SendRequest(lost), IDS_ERR_READ_TIMEOUT) << "attempt " << attempt;
    }
    UECPRequest third = Block(1);
    EXPECT_EQ(handler.SendRequest(third), IDS_ERR_OK);
    EXPECT_EQ(handler.RepliesOwed(), 2);
    const Stopwatch nextTime;
    UECPRequest next = Block(2);
    EXPECT_EQ(handler.SendRequest(next), IDS_ERR_OK);
    EXPECT_GE(nextTime.ElapsedMs(), kAnswerTimeoutMs - 1);  // the two clocks round milliseconds apart
    EXPECT_TRUE(handler.RepliesUnproven());
    EXPECT_EQ(handler.UnprovenSince(), 0u);
    EXPECT_FALSE(handler.ProveRepliesInStep()) << "a quiet line does not prove block 2";

    EXPECT_TRUE(handler.AwaitQuietLine());
    EXPECT_FALSE(handler.RepliesUnproven());
    for (uint8_t block = 1; block <= 2; ++block) {
        UECPRequest again = Block(block);
        EXPECT_EQ(handler.SendRequest(again), IDS_ERR_OK);
    }
    EXPECT_TRUE(handler.ProveRepliesInStep());
}

// The device answers block 1 only once it hears block 2, later than the quiet
// time: block 2 takes block 1's reply, which nothing can tell apart, and its
// own then comes while no request waits. That shows the replies out of step
// from block 1's request on; after the line is quiet again, the requests that
// follow are watched afresh and prove themselves.
TEST_P(EveryNumbering, AReplyLaterThanTheQuietTimeShowsRepliesOutOfStep) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        heard.push_back(request);
        if (heard.size() == 2) {
            Reply(heard[0], Ack(0));
        }
        if (heard.size() >= 2) {
            Reply(request, Ack(0));
        }
    });
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_READ_TIMEOUT);
    UECPRequest second = Block(2);
    EXPECT_EQ(handler.SendRequest(second), IDS_ERR_OK);
    EXPECT_FALSE(handler.RepliesOutOfStep());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    UECPRequest third = Block(3);
    EXPECT_EQ(handler.SendRequest(third), IDS_ERR_OK);
    EXPECT_TRUE(handler.RepliesOutOfStep()) << "block 2's own reply came while none waited";
    EXPECT_EQ(handler.UnprovenSince(), 0u);
    EXPECT_FALSE(handler.ProveRepliesInStep());

    EXPECT_TRUE(handler.AwaitQuietLine());
    EXPECT_FALSE(handler.RepliesOutOfStep());
    EXPECT_FALSE(handler.RepliesUnproven());
    UECPRequest again = Block(2);
    EXPECT_EQ(handler.SendRequest(again), IDS_ERR_OK);
    EXPECT_TRUE(handler.ProveRepliesInStep());
    EXPECT_FALSE(handler.RepliesUnproven());
}

// A boot loader probe awaits no acknowledgement: its repeat goes out at once
// although the first one's answer is owed, since that answer says what the
// repeat's would.
TEST_F(LateReplies, AProbeWithoutAcknowledgementIsRepeatedAtOnce) {
    std::atomic<int> heard{0};
    std::atomic<long long> repeatHeardAtMs{-1};
    const Stopwatch clock;
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        if (++heard == 2) {
            repeatHeardAtMs = clock.ElapsedMs();
            Reply(request, {0x7E, 0x05, 'B', '1', '.', '3', 0x00});
        }
    });
    Open();
    handler.SetAwaitAck(false);
    UECPRequest probe = VersionRequest();
    probe.answerElementCode = 0x7E;
    EXPECT_EQ(handler.SendRequest(probe), IDS_ERR_READ_TIMEOUT);
    const long long firstEndedMs = clock.ElapsedMs();
    UECPRequest repeat = VersionRequest();
    repeat.answerElementCode = 0x7E;
    EXPECT_EQ(handler.SendRequest(repeat), IDS_ERR_OK);
    EXPECT_LT(repeatHeardAtMs - firstEndedMs, kAnswerTimeoutMs / 2);
}

// A device that acknowledges block 1 twice: the second acknowledgement comes
// while no request waits for it (between the requests, or during block 2's
// wait beside block 2's own), which shows the replies out of step from the
// start.
TEST_P(EveryNumbering, AReplyThatNoRequestWaitsForShowsRepliesOutOfStep) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        Reply(request, Ack(0));
        if (BlockNumber(request) == 1) {
            Reply(request, Ack(0));
        }
    });
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    UECPRequest second = Block(2);
    EXPECT_EQ(handler.SendRequest(second), IDS_ERR_OK);
    EXPECT_TRUE(handler.RepliesOutOfStep());
    EXPECT_EQ(handler.UnprovenSince(), 0u);
    EXPECT_FALSE(handler.ProveRepliesInStep());
}

// A version read whose acknowledgement and answer come later than its wait:
// neither is taken for the next read's (at another address), which gets its
// own answer.
TEST_P(EveryNumbering, ALateAnswerIsNotTheNextReadsAnswer) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        if (request.address == 0) {
            ReplyLater(request, Ack(0), kAnswerTimeoutMs + 100);
            ReplyLater(request, VersionAnswer("V1.00"), kAnswerTimeoutMs + 120);
            return;
        }
        Reply(request, Ack(0));
        Reply(request, VersionAnswer("V2.00"));
    });
    Open();
    UECPRequest unanswered = VersionRequest();
    EXPECT_EQ(handler.SendRequest(unanswered), IDS_ERR_READ_TIMEOUT);
    UECPRequest read = VersionRequest();
    read.address = 1;
    ASSERT_EQ(handler.SendRequest(read), IDS_ERR_OK);
    ASSERT_TRUE(read.answer);
    EXPECT_EQ(std::vector<uint8_t>(read.answer->Data(), read.answer->Data() + read.answer->Size()),
              VersionAnswer("V2.00"));
    EXPECT_FALSE(handler.RepliesUnproven());
}

// A device that does not echo answers block 1's first attempt only after its
// repeat was answered and block 2 went out, and loses block 2 on the line:
// block 2 takes block 1's late reply as its own, which nothing on the line can
// tell apart. What is left is that block 1's reply had been given up: from
// block 1's first request on nothing is proven, however quiet the line then
// is, until the blocks are sent again after a quiet line.
TEST_P(NotEchoing, AReplyGivenUpLeavesTheBlocksAfterItUnprovenThoughOneTookItsPlace) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        heard.push_back(request);
        if (heard.size() == 2 || heard.size() >= 4) {
            Reply(request, Ack(0));
        } else if (heard.size() == 3) {
            Reply(heard[0], Ack(0));
        }
    });
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_READ_TIMEOUT);
    UECPRequest repeat = Block(1);
    EXPECT_EQ(handler.SendRequest(repeat), IDS_ERR_OK);
    UECPRequest lost = Block(2);
    EXPECT_EQ(handler.SendRequest(lost), IDS_ERR_OK) << "block 2 took block 1's late reply";
    EXPECT_TRUE(handler.RepliesUnproven());
    EXPECT_FALSE(handler.RepliesOutOfStep());
    EXPECT_EQ(handler.UnprovenSince(), 0u);
    EXPECT_FALSE(handler.ProveRepliesInStep());
    EXPECT_TRUE(handler.RepliesUnproven()) << "the proof made the doubt go away";

    EXPECT_TRUE(handler.AwaitQuietLine());
    for (uint8_t block = 1; block <= 2; ++block) {
        UECPRequest again = Block(block);
        EXPECT_EQ(handler.SendRequest(again), IDS_ERR_OK);
    }
    EXPECT_TRUE(handler.ProveRepliesInStep());
}

// A device that keeps talking after the requests stopped never lets the line
// fall quiet: the requests that follow stay unproven.
TEST_P(NotEchoing, ALineThatNeverFallsQuietLeavesTheNextRequestsUnproven) {
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        Reply(request, Ack(0));
        if (BlockNumber(request) == 1) {
            chatter = true;
        }
    });
    {
        std::lock_guard<std::mutex> lock(laterLock);
        later.emplace_back([this] {
            // Part of the device: its frames keep coming however loaded the machine is.
            RaiseCurrentThreadPriorityForDevice();
            const Stopwatch clock;
            while (!chatter && clock.ElapsedMs() < 10000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Longer than the handler watches a line that will not fall
            // quiet (a few times the latest a device may answer).
            while (chatter && clock.ElapsedMs() < 20000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerTimeoutMs / 10));
                std::lock_guard<std::mutex> replyGuard(replyLock);
                device.SendWithCounter(0, Ack(0));
            }
        });
    }
    Open();
    UECPRequest first = Block(1);
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_OK);
    EXPECT_FALSE(handler.AwaitQuietLine());
    chatter = false;
    EXPECT_TRUE(handler.RepliesUnproven());
    EXPECT_EQ(handler.UnprovenSince(), handler.RequestsSent());
}

INSTANTIATE_TEST_SUITE_P(Devices, NotEchoing,
                         testing::Values(Numbering::kAlwaysZero, Numbering::kOwnCounter),
                         NumberingTestName);

INSTANTIATE_TEST_SUITE_P(Devices, EveryNumbering,
                         testing::Values(Numbering::kEchoes, Numbering::kAlwaysZero,
                                         Numbering::kOwnCounter),
                         NumberingTestName);

// A device that has shown that it echoes names the request in every reply:
// a different request goes out at once after one was given up, and the late
// reply, with the earlier counter, is not taken for it.
TEST_F(LateReplies, ADeviceThatEchoesNeedsNoQuietTime) {
    numbering = Numbering::kEchoes;
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        heard.push_back(request);
        if (BlockNumber(request) == 5) {
            return;
        }
        if (BlockNumber(request) == 6) {
            Reply(heard[heard.size() - 2], Ack(17));
        }
        Reply(request, Ack(0));
    });
    Open();
    for (uint8_t block = 1; block <= 3; ++block) {
        UECPRequest request = Block(block);
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
    }
    EXPECT_TRUE(handler.DeviceEchoesSequenceCounter());
    UECPRequest unanswered = Block(5);
    EXPECT_EQ(handler.SendRequest(unanswered), IDS_ERR_READ_TIMEOUT);
    const Stopwatch nextTime;
    UECPRequest next = Block(6);
    EXPECT_EQ(handler.SendRequest(next), IDS_ERR_OK);
    EXPECT_LT(nextTime.ElapsedMs(), kAnswerTimeoutMs);
    EXPECT_FALSE(handler.RepliesUnproven());
}

// The counter starts at 0 on every connection, so a reply late across a close
// and an open carries a counter that the new connection uses as well. What the
// device showed on the earlier connection still holds: once it has echoed
// (requests 1 and 2), a reply with counter 0 while request 1 waits is a late
// one, even though request 0 of this connection was answered.
TEST_F(LateReplies, AnEchoShownOnAnEarlierConnectionHoldsOnTheNext) {
    std::atomic<bool> secondConnection{false};
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice& d) {
        if (secondConnection && request.sequenceCounter == 1) {
            d.SendWithCounter(0, Ack(17));
        }
        d.SendWithCounter(request.sequenceCounter, Ack(0));
    });
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second connection" : "first connection");
        secondConnection = second;
        Open();
        for (uint8_t block = 1; block <= 3; ++block) {
            UECPRequest request = Block(block);
            EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
        }
        EXPECT_TRUE(handler.DeviceEchoesSequenceCounter());
        handler.Close();
    }
    device.SetResponder(nullptr);
    handler.ForgetSequenceCounterEcho();
    EXPECT_FALSE(handler.DeviceEchoesSequenceCounter());
}

// A device that puts its own running counter into every reply is never taken
// for one that echoes, as long as its counter does not run in step.
TEST_F(LateReplies, ASelfNumberingDeviceHasEveryReplyTaken) {
    numbering = Numbering::kOwnCounter;
    const ScopedResponder responder(
        device, [&](const ReceivedFrame& request, PtyDevice&) { Reply(request, Ack(0)); });
    Open();
    for (uint8_t block = 0; block < 6; ++block) {
        UECPRequest request = Block(block);
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK) << "request " << int{block};
    }
    EXPECT_FALSE(handler.DeviceEchoesSequenceCounter());
    EXPECT_FALSE(handler.RepliesUnproven());
}

// Its counter may run in step with the requests' for a while; once it does not,
// the device is no longer taken for one that echoes, and the next attempt
// gets its reply.
TEST_F(LateReplies, ACounterThatRanInStepByChanceIsNotTrustedForLong) {
    numbering = Numbering::kOwnCounter;
    ownCounter = 0;
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        if (request.sequenceCounter == 3) {
            ++ownCounter;  // out of step from here on
        }
        Reply(request, Ack(0));
    });
    Open();
    for (uint8_t block = 0; block <= 2; ++block) {
        UECPRequest request = Block(block);
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
    }
    EXPECT_TRUE(handler.DeviceEchoesSequenceCounter()) << "two replies in step";
    UECPRequest outOfStep = Block(3);
    EXPECT_EQ(handler.SendRequest(outOfStep), IDS_ERR_READ_TIMEOUT);
    EXPECT_FALSE(handler.DeviceEchoesSequenceCounter());
    UECPRequest again = Block(3);
    EXPECT_EQ(handler.SendRequest(again), IDS_ERR_OK);
}

// A device that echoes names the request in its replies only until its counter
// comes round again. Block 1's reply, held back while the device goes on,
// comes with the counter that the request 255 later carries as well, when that
// request is lost on the line: it is taken as that request's, so the owed
// reply is given up before it goes out, and the requests from block 1's on
// are unproven.
TEST_F(LateReplies, AnEchoingDevicesOwedReplyIsGivenUpWhenItsCounterComesRound) {
    numbering = Numbering::kEchoes;
    std::vector<ReceivedFrame> held;
    const ScopedResponder responder(device, [&](const ReceivedFrame& request, PtyDevice&) {
        heard.push_back(request);
        const std::size_t number = heard.size() - 1;
        if (number == 3) {
            held.push_back(request);
        } else if (number == 3 + 255) {
            Reply(held.front(), Ack(0));
        } else {
            Reply(request, Ack(0));
        }
    });
    Open();
    for (uint8_t block = 0; block < 3; ++block) {
        UECPRequest request = Block(block);
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
    }
    ASSERT_TRUE(handler.DeviceEchoesSequenceCounter());
    UECPRequest unanswered = Block(3);
    EXPECT_EQ(handler.SendRequest(unanswered), IDS_ERR_READ_TIMEOUT);
    for (int n = 4; n < 3 + 255; ++n) {
        UECPRequest request = Block(static_cast<uint8_t>(n));
        ASSERT_EQ(handler.SendRequest(request), IDS_ERR_OK) << "request " << n;
    }
    EXPECT_FALSE(handler.RepliesUnproven()) << "a counter not yet come round";
    UECPRequest lost = Block(2);
    EXPECT_EQ(handler.SendRequest(lost), IDS_ERR_OK) << "the held reply carries this counter";
    EXPECT_TRUE(handler.RepliesUnproven());
    EXPECT_EQ(handler.UnprovenSince(), 3u);
    EXPECT_FALSE(handler.ProveRepliesInStep());
}

}  // namespace
