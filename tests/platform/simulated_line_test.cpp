#include "platform/simulated_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/line_waiter.h"
#include "platform/simulated_time.h"

namespace {

std::vector<uint8_t> ReadAll(SimulatedLineEnd& end) {
    uint8_t buffer[64];
    const int32_t count = end.Read(buffer, sizeof buffer);
    return count > 0 ? std::vector<uint8_t>(buffer, buffer + count) : std::vector<uint8_t>();
}

// Each byte takes ten bit times at the sender's rate, one after the other;
// the waiter of the receiving end wakes as the last one's stop bit arrives.
TEST(SimulatedLine, BytesArriveAfterTheirTenBitTimes) {
    SimulatedTime clock;
    SimulatedLine line(clock);
    line.PortEnd().SetRate(9600);
    line.DeviceEnd().SetRate(9600);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(line.PortEnd().Write(bytes, 3), 3);
    EXPECT_FALSE(line.DeviceEnd().Readable());
    EXPECT_EQ(line.DeviceEnd().NextArrivalUs(), 1042u);

    LineWaiter waiter;
    const LineHandle device = LineHandle::Simulated(&line.DeviceEnd());
    EXPECT_TRUE(waiter.Wait(device, false, LineWaiter::kNoTimeLimit).lineReady);
    EXPECT_EQ(clock.NowMicroseconds(), 1042u);
    EXPECT_EQ(ReadAll(line.DeviceEnd()), (std::vector<uint8_t>{1}));
    // The third byte's stop bit arrives at 3126 us.
    SleepMilliseconds(2);
    EXPECT_EQ(clock.NowMicroseconds(), 3042u);
    EXPECT_EQ(ReadAll(line.DeviceEnd()), (std::vector<uint8_t>{2}));
    SleepMilliseconds(1);
    EXPECT_EQ(ReadAll(line.DeviceEnd()), (std::vector<uint8_t>{3}));
}

struct RateCase {
    uint32_t sender;
    uint32_t receiver;
    bool heard;
};

class SimulatedLineRate : public testing::TestWithParam<RateCase> {};

// Bytes sent at another rate than the receiver listens at are garbage to it,
// and a receiver set to no rate (a closed port, a restarting device) hears
// nothing.
TEST_P(SimulatedLineRate, OnlyBytesAtTheReceiversRateAreHeard) {
    SimulatedTime clock;
    SimulatedLine line(clock);
    line.PortEnd().SetRate(GetParam().sender);
    line.DeviceEnd().SetRate(GetParam().receiver);
    const uint8_t bytes[] = {0xFE, 0x00, 0xFF};
    ASSERT_EQ(line.PortEnd().Write(bytes, 3), 3);
    SleepMilliseconds(10);
    EXPECT_EQ(line.DeviceEnd().Readable(), GetParam().heard);
    EXPECT_EQ(ReadAll(line.DeviceEnd()).size(), GetParam().heard ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, SimulatedLineRate,
                         testing::Values(RateCase{115200, 115200, true},
                                         RateCase{9600, 19200, false},
                                         RateCase{115200, 9600, false}, RateCase{9600, 0, false}));

// A rate changed while bytes are on their way garbles those not yet arrived;
// those that arrived before were heard.
TEST(SimulatedLine, ARateChangedMidwayLosesTheRest) {
    SimulatedTime clock;
    SimulatedLine line(clock);
    line.PortEnd().SetRate(9600);
    line.DeviceEnd().SetRate(9600);
    const uint8_t bytes[] = {7, 8, 9, 10};
    ASSERT_EQ(line.PortEnd().Write(bytes, 4), 4);
    SleepMilliseconds(2);
    line.DeviceEnd().SetRate(115200);
    SleepMilliseconds(10);
    EXPECT_EQ(ReadAll(line.DeviceEnd()), (std::vector<uint8_t>{7}));
}

// A pulled line fails at both ends, at once, and wakes whoever waits on it.
TEST(SimulatedLine, APulledLineFailsBothEnds) {
    SimulatedTime clock;
    SimulatedLine line(clock);
    line.PortEnd().SetRate(9600);
    line.DeviceEnd().SetRate(9600);
    line.Pull();
    uint8_t byte = 0;
    EXPECT_EQ(line.PortEnd().Write(&byte, 1), -1);
    EXPECT_EQ(line.DeviceEnd().Read(&byte, 1), -1);
    LineWaiter waiter;
    EXPECT_TRUE(waiter.Wait(LineHandle::Simulated(&line.PortEnd()), false, 100).lineReady);
    EXPECT_EQ(clock.NowMicroseconds(), 0u);
}

}  // namespace
