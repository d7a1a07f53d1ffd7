#pragma once

#include <QtCore/QTimer>

#include <string>

#include "app/flow/wizard_sheet.h"
#include "app/qt_translation.h"
#include "app/wizard97_property_sheet.h"

class CConnectPropertyPage;
class CInfoPropertyPage;
class CUpdatePropertyPage;

// The wizard window and the update controller in one: three pages (Connect,
// Info, Update) whose controls show what the controller's workers report.
class CUpdaterPropertySheet : public CWizard97PropertySheet, public WizardSheet {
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

    // Drawing the flow: the pages and the buttons.
    void DrawPages() override;
    void DrawConnectPage();
    void DrawButtons() override;

    CConnectPropertyPage* ConnectPage() const { return m_pageConnect; }
    CInfoPropertyPage* InfoPage() const { return m_pageInfo; }
    CUpdatePropertyPage* UpdatePage() const { return m_pageUpdate; }

public slots:
    void reject() override;

protected:
    void ShowFirmwareNotFound(int stringId) override;
    bool ConfirmWithoutDspFirmware(int stringId) override;

    WizardPageIndex ActivePage() const override;
    bool PortListHasEntries() const override;
    void EndWizard() override;
    void RepaintSheet() override { repaint(); }

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnKickIdle();
    void OnPageActivated(int id);
    void OnBackClicked();
    void DefaultButtonLayout();

    CQtTranslation m_qtTranslation;
    CConnectPropertyPage* m_pageConnect;
    CInfoPropertyPage* m_pageInfo;
    CUpdatePropertyPage* m_pageUpdate;
    bool m_bEndButtonLayout = false;

    QTimer m_timerKickIdle;
};
