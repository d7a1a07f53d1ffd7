#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/progress_bar.h"
#include "update/update_controller.h"
#include "update/update_history.h"

class QueueDispatcher;

// How a run is shown: the wizard's texts for people, or one JSON object per
// notification for programs.
struct CliDisplayOptions {
    bool json = false;
    bool progressBar = false;  // stdout is a terminal
    bool assumeYes = false;    // go on without DSP firmware
    bool canAsk = false;       // stdin is a terminal
    std::string language;      // "de" or "en"
};

// tarvik-cli's front end of the update controller: answers discovery's two
// questions from the options or the terminal, and shows the notifications.
class CliFrontEnd : public UpdateController {
public:
    CliFrontEnd(QueueDispatcher& dispatcher, CliDisplayOptions options, FILE* out, FILE* err);
    ~CliFrontEnd();

    // Firmware discovery, once; false when the program has to end. Says which
    // file it chose when there were several of a kind.
    bool Discover();
    // UPDATE_OK when the discovered files can be flashed. Otherwise the update
    // runs at once, without the connection check: it refuses the files before
    // it sends anything, logs and shows why, and its result is returned.
    UpdateResult RefuseUnusableFiles();
    // The connection check.
    ConnectOutcome RunCheck();
    // The update after a successful check.
    UpdateResult RunUpdate();
    // Pairs this run's history record with the one that a run of several
    // devices writes for it should it end without a word.
    void UseRecordId(std::string id) { m_history.UseRecordId(std::move(id)); }
    // The last words after a second interruption, on the interruption watch's
    // thread while the worker may still run: an update under way says where it
    // left the device, in the log and on the output, and its history record is
    // completed. The process ends right after.
    void EndAtOnce();
    // Whether the check found the firmware (not the boot loader) running the
    // version of the image to flash.
    bool RunsVersionToFlash() const;
    // Instead of RunUpdate for a device that RunsVersionToFlash: says so, logs
    // it and records it in the history; the device hears nothing more.
    void LeaveAlreadyCurrent();
    // With --json, the run's last line: one object that says how the device
    // ended, for programs that act on the outcome rather than on the steps.
    // `status` is the program's exit status.
    void ShowDeviceResult(int status, bool checkOnly);

protected:
    void ShowFirmwareNotFound(int stringId) override;
    bool ConfirmWithoutDspFirmware(int stringId) override;
    void OnConnectStarted(int statusTextId) override;
    void OnConnectDone(ConnectOutcome outcome) override;
    void OnSetStatusText(int stringId) override;
    void OnPartStep(PartStep step) override;
    void OnProgressRange(int blocks) override;
    void OnProgressStep() override;
    void OnUpdateDone(UpdateResult result, UECP_IO_Error blockError) override;
    void OnDeviceTouched() override;
    void OnLogProblem(const std::string& path, int systemError) override;
    void OnLogMoved(const std::string& taken, const std::string& used) override;

private:
    // How an update ended, shown; `currentVersion` and `logFile` (empty when
    // the log could not be written) as known on the thread that says it.
    void ShowUpdateDone(UpdateResult result, UECP_IO_Error blockError, const UpdateDetail& found,
                        DeviceStage stage, const std::string& currentVersion,
                        const std::string& logFile);
    void SayHistoryProblem(int historyError);
    void Drain(const bool& done);
    void Emit(const std::string& line);
    void EndBarLine();
    void DrawBar(bool force);
    std::string Text(int id) const;
    std::string DialogText(int dialogId, int controlId) const;

    QueueDispatcher& m_queue;
    CliDisplayOptions m_options;
    FILE* m_pOut;
    FILE* m_pErr;

    bool m_bConnectDone = false;
    ConnectOutcome m_connectOutcome = CONNECT_NONE;
    bool m_bUpdateDone = false;
    UpdateResult m_updateResult = UPDATE_OK;
    std::string m_strLogPath;  // the update's log, as shown

    // What is shown and recorded belongs to one thread at a time: the
    // notifications' (the owner thread) or the last words'. Every handler, the
    // record and the done flags are under it.
    std::mutex m_shownLock;
    UpdateHistoryRecorder m_history;
    bool m_bRecorded = false;  // a history record was written (or tried)
    bool m_bUpdateRan = false;
    bool m_bAlreadyCurrent = false;
    std::string m_strResultText;      // the outcome in the user's words
    std::string m_strDeviceLeftText;  // where a failed update left the device

    ProgressBar m_bar;
    bool m_bBarShown = false;
    uint32_t m_nLastDrawMs = 0;
};
