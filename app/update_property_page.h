#pragma once

#include <QtWidgets/QWizardPage>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class CXColorStatic;
class CUpdaterPropertySheet;

// Third page: starts the update when shown; the sheet writes the phases, the
// progress and the result into the controls.
class CUpdatePropertyPage : public QWizardPage {
    Q_OBJECT
public:
    explicit CUpdatePropertyPage(const std::string& language);

    // Before the page is shown: every control back to the start of an update.
    void initializePage() override;
    void OnSetActive();
    // "<< Start" after the end of an update: back to the first page.
    int OnWizardBack();

    CUpdaterPropertySheet* m_pSheet = nullptr;

    CXColorStatic* m_status;
    CXColorStatic* m_detail;
    CXColorStatic* m_phaseCoder;
    CXColorStatic* m_phaseSamples;
    CXColorStatic* m_phaseDsp;
    QProgressBar* m_progress;
    // Moves while the device restarts, where no blocks are counted.
    QProgressBar* m_busy;
    QLabel* m_labelVersion;
    CXColorStatic* m_version;
    QPushButton* m_buttonShowLog;
    // "Log file: <path>" after a failure, selectable.
    CXColorStatic* m_logPath;
    // Shown when the update log cannot be written.
    CXColorStatic* m_logProblem;
};
