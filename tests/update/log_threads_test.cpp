// The update log as a run writes it: phase lines from the worker, frame lines
// from the owner thread, which the frame log hands over from the IO thread, all
// at once. Every line must reach the file whole, and each source's lines in the
// order it wrote them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/queue_dispatcher.h"
#include "uecp/uecp_frame.h"
#include "uecp/uecp_request.h"
#include "update/update_controller.h"

namespace {

constexpr int kLinesPerSource = 1500;

class LoggingController : public UpdateController {
public:
    using UpdateController::UpdateController;
    using UpdateController::WriteLog;

    void LogFrame(const uint8_t* frame, int length, IODirection direction) override {
        UpdateController::LogFrame(frame, length, direction);
        ++framesLogged;
    }

    std::atomic<int> framesLogged{0};

protected:
    void ShowFirmwareNotFound(int) override {}
    bool ConfirmWithoutDspFirmware(int) override { return false; }
};

// Frame i: up to the longest message, full of bytes that need stuffing, so the
// longest lines are over 1500 characters.
std::vector<uint8_t> WireFrame(int i) {
    UECPRequest request{};
    request.length = 1 + (i * 37) % 255;
    for (int k = 0; k < request.length; ++k) {
        request.message[k] = static_cast<uint8_t>(0xFD + (i + k) % 3);
    }
    request.message[0] = static_cast<uint8_t>(i);
    uint8_t wire[kMaxStuffedFrameLength];
    int length = 0;
    BuildFrame(request, static_cast<uint8_t>(i), wire, length);
    return std::vector<uint8_t>(wire, wire + length);
}

std::string PhaseLine(int i) {
    char head[32];
    std::snprintf(head, sizeof head, "Phase %05d ", i);
    return head + std::string(200, 'p');
}

TEST(UpdateLogUnderThreads, PhaseAndFrameLinesArriveWholeAndInOrder) {
    const std::string folder =
        std::filesystem::temp_directory_path() / ("tarvik-log-threads-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    QueueDispatcher dispatcher;
    LoggingController controller(dispatcher);
    controller.SetProgramDirectory(folder);
    controller.OpenLogFile();

    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kLinesPerSource; ++i) {
        frames.push_back(WireFrame(i));
    }
    std::thread io([&] {
        // Every frame is sent, then received, in pieces of changing size.
        for (int i = 0; i < kLinesPerSource; ++i) {
            for (IODirection direction : {IODirection::Sent, IODirection::Received}) {
                const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i)];
                for (size_t at = 0; at < frame.size();) {
                    const size_t piece =
                        std::min(frame.size() - at, static_cast<size_t>(1 + (i + at) % 97));
                    controller.OnData(frame.data() + at, static_cast<int>(piece), direction);
                    at += piece;
                }
            }
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < kLinesPerSource; ++i) {
            controller.WriteLog(PhaseLine(i));
        }
    });
    EXPECT_TRUE(dispatcher.RunUntil(
        [&] { return controller.framesLogged.load() == 2 * kLinesPerSource; }, 120000));
    io.join();
    worker.join();

    std::ifstream file(controller.LogFilePath());
    int phase = 0;
    int sent = 0;
    int received = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("Phase ", 0) == 0) {
            ASSERT_LT(phase, kLinesPerSource);
            ASSERT_EQ(line, PhaseLine(phase));
            ++phase;
        } else if (line.rfind("-> ", 0) == 0) {
            ASSERT_LT(sent, kLinesPerSource);
            const std::vector<uint8_t>& frame = frames[static_cast<size_t>(sent)];
            ASSERT_EQ(line, "-> " + FormatHexDump(frame.data(), static_cast<int>(frame.size())));
            ++sent;
        } else {
            ASSERT_LT(received, kLinesPerSource) << line;
            const std::vector<uint8_t>& frame = frames[static_cast<size_t>(received)];
            ASSERT_EQ(line, "<- " + FormatHexDump(frame.data(), static_cast<int>(frame.size())));
            ++received;
        }
    }
    EXPECT_EQ(phase, kLinesPerSource);
    EXPECT_EQ(sent, kLinesPerSource);
    EXPECT_EQ(received, kLinesPerSource);
    std::filesystem::remove_all(folder);
}

}  // namespace
