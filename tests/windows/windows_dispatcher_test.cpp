// The wizard thread's dispatcher when the system refuses its messages (a full
// message queue): every call still runs, in the order it was posted.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/window_dispatcher.h"

namespace {

struct RefusalCase {
    const char* name;
    // Whether the post with this number (from 0) is refused.
    std::function<bool(int)> refused;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedPosts : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedPosts, EveryCallStillRunsInOrder) {
    std::atomic<int> posts{0};
    WindowMessageDispatcher dispatcher([&](void* window, unsigned message) {
        if (GetParam().refused(posts++)) {
            return false;
        }
        return PostMessageW(static_cast<HWND>(window), message, 0, 0) != FALSE;
    });
    constexpr int kCalls = 6;
    std::vector<int> ran;
    // Posted in turns with the loop running between them, so that each turn
    // needs a message of its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int turn = 0; turn < kCalls / 2; ++turn) {
        for (int i = 2 * turn; i < 2 * turn + 2; ++i) {
            dispatcher.Post([&ran, i] { ran.push_back(i); });
        }
        while (ran.size() < static_cast<size_t>(2 * turn + 2) &&
               std::chrono::steady_clock::now() < end) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    ASSERT_EQ(ran.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(ran[static_cast<size_t>(i)], i);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedPosts,
    testing::Values(RefusalCase{"None", [](int) { return false; }},
                    RefusalCase{"TheFirst", [](int post) { return post == 0; }},
                    RefusalCase{"EveryOther", [](int post) { return post % 2 == 0; }},
                    RefusalCase{"All", [](int) { return true; }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
