/*
 * Test helpers for the update controller. RecordingController derives from UpdateController and
 * overrides its front-end hooks to record each notification and to answer the question about going
 * on without DSP firmware. Its blocking Check and Update start a run, pump the QueueDispatcher
 * until the run's final notification, join the worker and return the recorded outcome.
 * PatternBytes makes repeatable firmware contents.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/queue_dispatcher.h"
#include "tests/support/temp_folder.h"
#include "update/notifications.h"
#include "update/update_controller.h"

// One notification as the front end received it.
struct Received {
    unsigned notification;
    int wParam;
    int lParam;
    // Defaulted equality lets tests compare whole vectors of received notifications.
    bool operator==(const Received&) const = default;
};

// A front end for tests: records every notification in arrival order and
// answers discovery's question as told.
class RecordingController : public UpdateController {
public:
    explicit RecordingController(QueueDispatcher& dispatcher)
        : UpdateController(dispatcher), dispatcher(dispatcher) {}
    // Joining here keeps the worker from running on after the recorder's fields are gone.
    ~RecordingController() { JoinWorker(); }

    // Runs the connection check and drains until its final notification.
    int Check(uint32_t timeoutMs = 120000) {
        // Comparing against a count taken beforehand lets one recorder run several checks in a
        // row, each waiting for one more final notification.
        const size_t before = finals;
        StartConnect();
        dispatcher.RunUntil([&] { return finals > before; }, timeoutMs);
        // After the final notification the worker is joined and anything it queued meanwhile is
        // run, so the recorded lists are complete on return; on a timeout the previous outcome is
        // returned.
        JoinWorker();
        dispatcher.RunPending();
        return lastOutcome;
    }

    int Update(uint32_t timeoutMs = 300000) {
        const size_t before = finals;
        StartUpdate();
        dispatcher.RunUntil([&] { return finals > before; }, timeoutMs);
        JoinWorker();
        dispatcher.RunPending();
        return lastResult;
    }

    std::vector<Received> received;
    std::vector<int> errorBoxes;
    std::vector<int> questions;
    bool answerWithoutDsp = true;
    size_t finals = 0;
    int lastOutcome = 0;
    int lastResult = -1;
    int lastBlockError = -1;

protected:
    void ShowFirmwareNotFound(int stringId) override { errorBoxes.push_back(stringId); }
    bool ConfirmWithoutDspFirmware(int stringId) override {
        questions.push_back(stringId);
        return answerWithoutDsp;
    }
    // Recorded with notification number 0.
    void OnConnectStarted(int id) override { received.push_back({0, id, 0}); }
    void OnConnectDone(ConnectOutcome outcome) override {
        received.push_back({WM_CONNECT_DONE, outcome, 0});
        lastOutcome = outcome;
        ++finals;
    }
    void OnSetStatusText(int id) override { received.push_back({WM_SET_STATUS_TEXT, id, 0}); }
    void OnPartStep(PartStep step) override { received.push_back({WM_PART_STEP, step, 0}); }
    void OnProgressRange(int blocks) override {
        // The block count travels in lParam, the way OnUpdateDone puts the block error there.
        received.push_back({WM_PROGRESS_RANGE, 0, blocks});
    }
    void OnProgressStep() override { received.push_back({WM_PROGRESS_STEP, 0, 0}); }
    void OnUpdateDone(UpdateResult result, UECP_IO_Error blockError) override {
        received.push_back({WM_UPDATE_DONE, result, blockError});
        lastResult = result;
        lastBlockError = blockError;
        ++finals;
    }

private:
    QueueDispatcher& dispatcher;
};

// Deterministic bytes for firmware files.
inline std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats every 256 bytes, since 7 is odd; the i >> 8 term shifts each run, so
        // byte 256 is seed + 1 where byte 0 is seed.
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}
