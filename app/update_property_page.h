#pragma once

#include <QtWidgets/QWizardPage>

#include <string>

#include "update/notifications.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CXColorStatic;
class CUpdaterPropertySheet;

// Third page: starts the update when shown and shows what the sheet reports
// of it: the phases, the progress and the result. Its controls are named
// (objectName) after their members.
class CUpdatePropertyPage : public QWizardPage {
    Q_OBJECT
public:
    explicit CUpdatePropertyPage(const std::string& language);

    // Before the page is shown: every control back to the start of an update.
    void initializePage() override;
    void OnSetActive();
    // "<< Start" after the end of an update: back to the first page.
    int OnWizardBack();

    // The run about to start: its first status line, the busy bar when the
    // device first restarts into its boot loader, and the DSP firmware named
    // as the second part.
    void ShowStart(const QString& status, bool busy);
    void ShowStatus(const QString& status);
    // The waits for the device's restarts count no blocks: the busy bar moves.
    void ShowBusy(bool busy);
    // A step of the parts being flashed; `withDsp` when the DSP
    // firmware is flashed too.
    void ShowPartStep(PartStep step, bool withDsp);
    void SetProgressRange(int blocks);
    void StepProgress();
    // The end of a run: the status line (red and bold when it failed); then
    // either the new version, or the detail (why it failed, what to do) with
    // the log, when it was written, by its path and the button that shows it.
    void ShowResult(const QString& status, bool failed, const QString& version,
                    const QString& detail, const QString& logPathLine);
    // The update log cannot be written.
    void ShowLogProblem(const QString& text);

    CUpdaterPropertySheet* m_pSheet = nullptr;

private:
    CXColorStatic* m_status;
    CXColorStatic* m_detail;
    CXColorStatic* m_phaseCoder;
    CXColorStatic* m_phaseSamples;
    CXColorStatic* m_phaseDsp;
    QProgressBar* m_progress;
    QProgressBar* m_busy;
    QLabel* m_labelVersion;
    CXColorStatic* m_version;
    QPushButton* m_buttonShowLog;
    CXColorStatic* m_logPath;
    CXColorStatic* m_logProblem;
};
