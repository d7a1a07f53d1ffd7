#pragma once

#include <cstdint>
#include <cstdio>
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
    void OnLogProblem(const std::string& path, int systemError) override;

private:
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
