#pragma once

#include <QtCore/QTimer>

#include <string>

#include "app/flow/wizard_flow.h"
#include "app/qt_translation.h"
#include "app/wizard97_property_sheet.h"
#include "update/update_controller.h"
#include "update/update_history.h"

class CConnectPropertyPage;
class CInfoPropertyPage;
class CUpdatePropertyPage;

// The wizard window and the update controller in one: three pages (Connect,
// Info, Update) whose controls show what the controller's workers report.
class CUpdaterPropertySheet : public CWizard97PropertySheet, public UpdateController {
    Q_OBJECT
public:
    CUpdaterPropertySheet();
    ~CUpdaterPropertySheet() override;

    // Operations the pages call.
    void ConnectPageShown(const std::string& tcpAddress, int tcpPort, int storedPort);
    void InfoPageShown();
    // Fills the Update page for the run about to start, before it is shown.
    void UpdatePageShown();
    void StartConnect();
    void StartUpdate();
    void ShowLogFile();
    void RestartWizard();

    // Asks for the idle processing of the first page (the Next rule and, on the
    // first occasion, firmware discovery) once the event loop has nothing else to do.
    void KickIdle();

    // The flow the pages draw, and drawing it: the pages and the buttons.
    WizardFlow& Flow() { return m_flow; }
    void DrawPages();
    void DrawConnectPage();
    void DrawButtons();
    // The update log cannot be written: said on `page`.
    void ShowLogProblem(WizardPageIndex page, const std::string& text);

    // What a connection check's outcome shows on the Info page, with `openResult`
    // as the port's open result; true when Next may lead on to the update.
    bool ShowConnectOutcome(ConnectOutcome outcome, const SerialOpenResult& openResult);
    // What an update's result shows on the Update page: the status line, the
    // detail with its advice (`found` says why, `stage` where the device was
    // left) and the log's path.
    void ShowUpdateOutcome(UpdateResult result, UECP_IO_Error blockError, const UpdateDetail& found,
                           DeviceStage stage);

    bool WorkerRunning() const { return m_flow.WorkerRunning(); }
    const std::string& Language() const { return m_strLanguage; }

    CConnectPropertyPage* ConnectPage() const { return m_pageConnect; }
    CInfoPropertyPage* InfoPage() const { return m_pageInfo; }
    CUpdatePropertyPage* UpdatePage() const { return m_pageUpdate; }

public slots:
    void reject() override;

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

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnKickIdle();
    void OnPageActivated(int id);
    void OnBackClicked();
    void WorkerEnded();
    void DefaultButtonLayout();

    std::string m_strLanguage;
    WizardFlow m_flow;
    CQtTranslation m_qtTranslation;
    CConnectPropertyPage* m_pageConnect;
    CInfoPropertyPage* m_pageInfo;
    CUpdatePropertyPage* m_pageUpdate;
    bool m_bEndButtonLayout = false;
    UpdateHistoryRecorder m_history;

    QTimer m_timerKickIdle;
};
