// Replies that come after their request was given up, from a device played by
// the test on a real pseudo-terminal. The device answers in order: a request it
// is late with is answered when the next one arrives, just before that one's
// own reply. A late reply must never count as the reply to the request that
// waits then, whether the device echoes the request's sequence counter or
// always answers with 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "io/io_error.h"
#include "tests/uecp/handler_test_support.h"
#include "tests/uecp/pty_device.h"
#include "uecp/message_handler.h"

namespace {

constexpr uint32_t kAnswerTimeoutMs = 300;
constexpr int kNoReply = -1;
// What the device's acknowledgement code 17 ("Verify failed.") becomes.
constexpr int kVerifyFailed = 31;

const std::vector<uint8_t> kVersionRead{0x2D, 0x03, 0x52, 0x53, 0x7E};

std::vector<uint8_t> Ack(int code) {
    return {0x18, static_cast<uint8_t>(code)};
}

std::vector<uint8_t> VersionAnswer(const std::string& version) {
    std::vector<uint8_t> answer{0x2D, 0x08, 0x52, 0x53, 0x7E};
    std::copy(version.begin(), version.end(), std::back_inserter(answer));
    return answer;
}

UECPRequest Command() {
    UECPRequest request{};
    SetMessage(request, {0x2D, 0x03, 0x52, 0x53, 0x50});
    return request;
}

UECPRequest VersionRequest() {
    UECPRequest request{};
    SetMessage(request, kVersionRead);
    request.expectAnswer = true;
    request.answerElementCode = 0x2D;
    return request;
}

class LateReplies : public ::testing::Test {
protected:
    void Open() {
        handler.SetSerialParameters(SerialParams(device.ComPort(), kAnswerTimeoutMs));
        ASSERT_EQ(handler.Open(), IDS_ERR_OK);
    }

    // The counter a reply to `request` carries.
    uint8_t CounterFor(const ReceivedFrame& request, bool echoes) const {
        return echoes ? request.sequenceCounter : 0;
    }

    PtyDevice device{kTestComPort};
    UECPMessageHandler handler;
};

struct AckCase {
    const char* name;
    bool echoes;   // the device echoes counters; else it always answers with 0
    int lateCode;  // the late acknowledgement of request 0
    int ownCode;   // request 1's own acknowledgement, or kNoReply
    int expected;  // request 1's result
};

void PrintTo(const AckCase& c, std::ostream* out) {
    *out << c.name;
}

class LateAcknowledgement : public LateReplies, public ::testing::WithParamInterface<AckCase> {};

// Request 0 goes unanswered; its acknowledgement arrives while request 1 waits,
// before request 1's own. Requests 2 and 3 are answered at once.
TEST_P(LateAcknowledgement, CountsOnlyForTheRequestItAnswers) {
    const AckCase c = GetParam();
    device.SetResponder([&](const ReceivedFrame& request, PtyDevice& d) {
        switch (request.sequenceCounter) {
            case 0:
                break;
            case 1:
                d.SendWithCounter(0, Ack(c.lateCode));
                if (c.ownCode != kNoReply) {
                    d.SendWithCounter(CounterFor(request, c.echoes), Ack(c.ownCode));
                }
                break;
            default:
                d.SendWithCounter(CounterFor(request, c.echoes), Ack(0));
                break;
        }
    });
    Open();

    UECPRequest unanswered = Command();
    EXPECT_EQ(handler.SendRequest(unanswered), IDS_ERR_READ_TIMEOUT);
    UECPRequest waiting = Command();
    EXPECT_EQ(handler.SendRequest(waiting), c.expected);
    UECPRequest next = Command();
    EXPECT_EQ(handler.SendRequest(next), IDS_ERR_OK);
    UECPRequest last = Command();
    EXPECT_EQ(handler.SendRequest(last), IDS_ERR_OK);
    // Two answered requests in a row whose counters came back.
    EXPECT_EQ(handler.DeviceEchoesSequenceCounter(), c.echoes);
    device.SetResponder(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LateAcknowledgement,
    testing::Values(AckCase{"EchoingLateRefusalThenOwnAcceptance", true, 17, 0, IDS_ERR_OK},
                    AckCase{"EchoingLateAcceptanceThenOwnRefusal", true, 0, 17, kVerifyFailed},
                    AckCase{"EchoingLateAcceptanceAlone", true, 0, kNoReply, IDS_ERR_READ_TIMEOUT},
                    AckCase{"AlwaysZeroLateRefusalThenOwnAcceptance", false, 17, 0, IDS_ERR_OK},
                    AckCase{"AlwaysZeroLateAcceptanceThenOwnRefusal", false, 0, 17, kVerifyFailed},
                    AckCase{"AlwaysZeroLateAcceptanceAlone", false, 0, kNoReply,
                            IDS_ERR_READ_TIMEOUT}),
    [](const testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

// A read whose acknowledgement and answer both come late: neither is taken for
// the next read's, which gets its own answer.
TEST_F(LateReplies, ALateAnswerIsNotTheNextReadsAnswer) {
    for (const bool echoes : {true, false}) {
        SCOPED_TRACE(echoes ? "echoing device" : "device answering with counter 0");
        device.SetResponder([&](const ReceivedFrame& request, PtyDevice& d) {
            if (request.sequenceCounter == 0) {
                return;
            }
            d.SendWithCounter(0, Ack(0));
            d.SendWithCounter(0, VersionAnswer("V1.00"));
            d.SendWithCounter(CounterFor(request, echoes), Ack(0));
            d.SendWithCounter(CounterFor(request, echoes), VersionAnswer("V2.00"));
        });
        handler.ForgetSequenceCounterEcho();
        Open();
        UECPRequest unanswered = VersionRequest();
        EXPECT_EQ(handler.SendRequest(unanswered), IDS_ERR_READ_TIMEOUT);
        UECPRequest read = VersionRequest();
        ASSERT_EQ(handler.SendRequest(read), IDS_ERR_OK);
        ASSERT_TRUE(read.answer);
        EXPECT_EQ(
            std::vector<uint8_t>(read.answer->Data(), read.answer->Data() + read.answer->Size()),
            VersionAnswer("V2.00"));
        device.SetResponder(nullptr);
        handler.Close();
    }
}

// The counter starts at 0 on every connection, so a reply late across a close
// and an open carries a counter that the new connection uses as well. What the
// device showed on the earlier connection still holds: once it has echoed
// (requests 1 and 2), a reply with counter 0 while request 1 waits is a late
// one, even though request 0 of this connection was answered.
TEST_F(LateReplies, AnEchoShownOnAnEarlierConnectionHoldsOnTheNext) {
    std::atomic<bool> secondConnection{false};
    device.SetResponder([&](const ReceivedFrame& request, PtyDevice& d) {
        if (secondConnection && request.sequenceCounter == 1) {
            d.SendWithCounter(0, Ack(17));
        }
        d.SendWithCounter(request.sequenceCounter, Ack(0));
    });
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second connection" : "first connection");
        secondConnection = second;
        Open();
        UECPRequest first = Command();
        EXPECT_EQ(handler.SendRequest(first), IDS_ERR_OK);
        UECPRequest next = Command();
        EXPECT_EQ(handler.SendRequest(next), IDS_ERR_OK);
        UECPRequest third = Command();
        EXPECT_EQ(handler.SendRequest(third), IDS_ERR_OK);
        EXPECT_TRUE(handler.DeviceEchoesSequenceCounter());
        handler.Close();
    }
    device.SetResponder(nullptr);
    handler.ForgetSequenceCounterEcho();
    EXPECT_FALSE(handler.DeviceEchoesSequenceCounter());
}

// A device that puts its own running counter into every reply, never the
// request's: its replies are taken as they come, and a reply that comes after
// its request was given up arrives while the line is let fall quiet, so it is
// not taken for the next request's.
class SelfNumberingDevice : public LateReplies {
protected:
    void Reply(PtyDevice& d, int code) { d.SendWithCounter(ownCounter++, Ack(code)); }
    std::atomic<uint8_t> ownCounter{0x40};
};

TEST_F(SelfNumberingDevice, EveryReplyIsTaken) {
    device.SetResponder([&](const ReceivedFrame&, PtyDevice& d) { Reply(d, 0); });
    Open();
    for (int i = 0; i < 6; ++i) {
        UECPRequest request = Command();
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK) << "request " << i;
    }
    EXPECT_FALSE(handler.DeviceEchoesSequenceCounter());
    device.SetResponder(nullptr);
}

TEST_F(SelfNumberingDevice, AReplyLaterThanItsWaitIsNotTheNextRequestsReply) {
    device.SetResponder([&](const ReceivedFrame& request, PtyDevice& d) {
        if (request.sequenceCounter == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerTimeoutMs + 100));
            Reply(d, 17);
            return;
        }
        Reply(d, 0);
    });
    Open();
    UECPRequest late = Command();
    EXPECT_EQ(handler.SendRequest(late), IDS_ERR_READ_TIMEOUT);
    UECPRequest next = Command();
    EXPECT_EQ(handler.SendRequest(next), IDS_ERR_OK) << "the late refusal was taken";
    UECPRequest last = Command();
    EXPECT_EQ(handler.SendRequest(last), IDS_ERR_OK);
    device.SetResponder(nullptr);
}

// Its counter may run in step with the requests' for a while; once it does not,
// the device is no longer taken for one that echoes, and the next attempt
// gets its reply.
TEST_F(SelfNumberingDevice, ACounterThatRanInStepByChanceIsNotTrustedForLong) {
    ownCounter = 0;
    device.SetResponder([&](const ReceivedFrame& request, PtyDevice& d) {
        if (request.sequenceCounter == 3) {
            ++ownCounter;  // out of step from here on
        }
        Reply(d, 0);
    });
    Open();
    UECPRequest first = Command();
    EXPECT_EQ(handler.SendRequest(first), IDS_ERR_OK);
    for (int i = 1; i <= 2; ++i) {
        UECPRequest request = Command();
        EXPECT_EQ(handler.SendRequest(request), IDS_ERR_OK);
    }
    EXPECT_TRUE(handler.DeviceEchoesSequenceCounter()) << "two replies in step";
    UECPRequest outOfStep = Command();
    EXPECT_EQ(handler.SendRequest(outOfStep), IDS_ERR_READ_TIMEOUT);
    EXPECT_FALSE(handler.DeviceEchoesSequenceCounter());
    UECPRequest again = Command();
    EXPECT_EQ(handler.SendRequest(again), IDS_ERR_OK);
    device.SetResponder(nullptr);
}

}  // namespace
