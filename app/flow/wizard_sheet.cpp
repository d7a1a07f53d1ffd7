/*
 * Turns the update controller's worker notifications and the pages' entry points into operations
 * on the wizard's flow, then has the face draw the views the flow left. Progress notifications
 * redraw the pages only; the two outcomes also redraw the buttons, repaint the whole sheet and
 * then end the worker, which closes the wizard when the flow says a close was asked for meanwhile.
 * Each update run is recorded in the history: begun before its worker starts, marked when the
 * device is touched, finished before its outcome is shown.
 */
#include "app/flow/wizard_sheet.h"

#include <utility>

#include "platform/monotonic_clock.h"
#include "update/display_text.h"

// m_strLanguage is declared before m_flow, so it is already set when m_flow is built from it;
// `language` itself has been moved from by then.
WizardSheet::WizardSheet(OwnerThreadDispatcher& dispatcher, std::string language,
                         std::string program)
    : UpdateController(dispatcher),
      m_strLanguage(std::move(language)),
      m_flow(m_strLanguage),
      m_history(std::move(program)) {}

void WizardSheet::RunIdle() {
    IdleAction action = m_flow.Idle(ActivePage(), !VersionToFlash().empty());
    // Discovery and the Next rule can run in the same idle pass: after discovery the action falls
    // through to the port check.
    if (action == IdleAction::kDiscoverFirmware) {
        m_flow.DiscoveryDone(DiscoverFirmwareFiles());
        if (m_flow.Quitting()) {
            // Returns without checking the ports or drawing the buttons, because the wizard is
            // ending.
            EndWizard();
            return;
        }
        action = IdleAction::kCheckPorts;
    }
    if (action == IdleAction::kCheckPorts) {
        m_flow.PortListChecked(PortListHasEntries());
        DrawButtons();
    }
}

void WizardSheet::BeginConnect(int connectionType) {
    // The connection type and the flow's port go to the controller before the worker starts, so
    // the worker uses the chosen port.
    SetConnectionType(connectionType);
    SetSerialPort(m_flow.SerialPort());
    DrawButtons();
    // The flag is set before the worker starts and stays set until WorkerEnded handles its final
    // notification.
    m_flow.WorkerStarted();
    StartConnect();
}

void WizardSheet::BeginUpdate(int connectionType) {
    SetConnectionType(connectionType);
    SetSerialPort(m_flow.SerialPort());
    DrawButtons();
    m_flow.WorkerStarted();
    // The history record is begun before the worker starts, so it exists before any notification
    // can touch it.
    m_history.Begin(*this);
    StartUpdate();
}

bool WizardSheet::ShowConnectOutcome(ConnectOutcome outcome, const SerialOpenResult& openResult) {
    ConnectFacts facts = ConnectFactsOf(*this);
    // The open result passed in replaces whatever ConnectFactsOf took from the controller.
    facts.openResult = openResult;
    const bool next = m_flow.ConnectDone(outcome, facts);
    DrawPages();
    DrawButtons();
    return next;
}

void WizardSheet::ShowUpdateOutcome(UpdateResult result, UECP_IO_Error blockError,
                                    const UpdateDetail& found, DeviceStage stage) {
    UpdateFacts facts = UpdateFactsOf(*this, result, blockError);
    facts.found = found;
    facts.stage = stage;
    m_flow.UpdateDone(facts);
    DrawPages();
    DrawButtons();
}

void WizardSheet::ShowLogProblem(WizardPageIndex page, const std::string& text) {
    m_flow.LogProblem(page, text);
    DrawPages();
}

void WizardSheet::OnConnectStarted(int statusTextId) {
    m_flow.ConnectStarted(statusTextId);
    DrawPages();
}

void WizardSheet::OnConnectDone(ConnectOutcome outcome) {
    ShowConnectOutcome(outcome, PortOpenResult());
    RepaintSheet();
    // Called last, after the outcome has been drawn and repainted, so a close asked for during the
    // check ends the wizard only after its result is shown.
    WorkerEnded();
}

void WizardSheet::OnSetStatusText(int stringId) {
    m_flow.StatusText(stringId);
    DrawPages();
}

void WizardSheet::OnPartStep(PartStep step) {
    m_flow.PartStep(step);
    DrawPages();
}

void WizardSheet::OnProgressRange(int blocks) {
    m_flow.ProgressRange(blocks, MonotonicMilliseconds());
    DrawPages();
}

void WizardSheet::OnProgressStep() {
    m_flow.ProgressStep(MonotonicMilliseconds());
    DrawPages();
}

void WizardSheet::OnUpdateDone(UpdateResult result, UECP_IO_Error blockError) {
    // The history is finished before the outcome is drawn; a nonzero error is shown on the Update
    // page first, then the outcome redraws the pages.
    const int historyError = m_history.Finish(*this, result);
    if (historyError != 0) {
        ShowLogProblem(kUpdatePage,
                       HistoryProblemText(m_history.HistoryPath(), historyError, m_strLanguage));
    }
    ShowUpdateOutcome(result, blockError, LastUpdateDetail(), StageReached());
    RepaintSheet();
    WorkerEnded();
}

// A run that dies from here on (killed, the power gone) still leaves a record
// in the history; a failed one is said by the record at the end.
void WizardSheet::OnDeviceTouched() {
    m_history.Touched(*this);
}

void WizardSheet::OnLogProblem(const std::string& path, int systemError) {
    // The Update page gets the text while it is active; on any other page, the Connect page
    // included, it goes to the Info page.
    ShowLogProblem(ActivePage() == kUpdatePage ? kUpdatePage : kInfoPage,
                   LogProblemText(path, systemError, m_strLanguage));
}

void WizardSheet::OnLogMoved(const std::string& taken, const std::string& used) {
    ShowLogProblem(ActivePage() == kUpdatePage ? kUpdatePage : kInfoPage,
                   LogMovedText(taken, used, m_strLanguage));
}

void WizardSheet::WorkerEnded() {
    // The wizard ends only when the flow reports a close request made while the worker ran.
    if (m_flow.WorkerEnded()) {
        EndWizard();
    }
}
