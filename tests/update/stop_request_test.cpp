#include "update/stop_request.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(StopRequestTest, AWaitRunsItsTimeUnlessAStopComesWhichEndsItAndHolds) {
    StopRequest stop;
    EXPECT_FALSE(stop.Requested());
    EXPECT_TRUE(stop.Wait(1));

    // A wait of ten minutes: the test would run out of time if the request
    // did not end it.
    std::thread requester([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.Request();
    });
    EXPECT_FALSE(stop.Wait(600000));
    requester.join();
    EXPECT_TRUE(stop.Requested());
    EXPECT_FALSE(stop.Wait(600000)) << "the request holds for every later wait";
}

}  // namespace
