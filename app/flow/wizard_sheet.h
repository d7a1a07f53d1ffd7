#pragma once

#include <string>

#include "app/flow/wizard_flow.h"
#include "update/update_controller.h"
#include "update/update_history.h"

// The sheet's side of the wizard, the same for every face: the update
// controller whose workers' notifications, and the pages' calls into it, are
// turned into the flow's operations, with the history of each update. A face
// derives from it and says how the flow is drawn, which page is shown, whether
// the port list has entries and how the wizard ends.
class WizardSheet : public UpdateController {
public:
    WizardFlow& Flow() { return m_flow; }
    const std::string& Language() const { return m_strLanguage; }
    bool WorkerRunning() const { return m_flow.WorkerRunning(); }

    // The face draws what the flow says.
    virtual void DrawPages() = 0;
    virtual void DrawButtons() = 0;

    // What a connection check's outcome shows on the Info page, with `openResult`
    // as the port's open result; true when Next may lead on to the update.
    bool ShowConnectOutcome(ConnectOutcome outcome, const SerialOpenResult& openResult);
    // What an update's result shows on the Update page: the status line, the
    // detail with its advice (`found` says why, `stage` where the device was
    // left) and the log's path.
    void ShowUpdateOutcome(UpdateResult result, UECP_IO_Error blockError, const UpdateDetail& found,
                           DeviceStage stage);
    // The update log cannot be written: said on `page`.
    void ShowLogProblem(WizardPageIndex page, const std::string& text);

protected:
    // `program` names the program and its version in the update history.
    WizardSheet(OwnerThreadDispatcher& dispatcher, std::string language, std::string program);

    virtual WizardPageIndex ActivePage() const = 0;
    virtual bool PortListHasEntries() const = 0;
    // Ends the wizard (after the event that asked for it has been handled).
    virtual void EndWizard() = 0;
    // Redraws the whole window at once after an outcome.
    virtual void RepaintSheet() {}

    // The idle processing of the first page: firmware discovery the first
    // time (the wizard ends when it finds none), then the Next rule.
    void RunIdle();
    // The Info and Update pages' entry points: a worker on the chosen port.
    void BeginConnect(int connectionType);
    void BeginUpdate(int connectionType);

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
    void WorkerEnded();

    std::string m_strLanguage;
    WizardFlow m_flow;
    UpdateHistoryRecorder m_history;
};
