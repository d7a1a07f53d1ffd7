#pragma once

#include <QtWidgets/QWizardPage>

#include <string>

class QLabel;
class CXColorStatic;
class CUpdaterPropertySheet;

// Second page: starts the connection check when shown and shows what the
// sheet reports of it. Its controls are named (objectName) after their members.
class CInfoPropertyPage : public QWizardPage {
    Q_OBJECT
public:
    explicit CInfoPropertyPage(const std::string& language);

    // Before the page is shown: the controls as they are while the check runs;
    // the status line turns black and plain but keeps its text.
    void initializePage() override;
    void OnSetActive();

    // The status line while the check runs.
    void ShowDetecting(const QString& status);
    // The outcome: the status line (red and bold when the check failed) and
    // the lines below it.
    void ShowOutcome(const QString& status, const QString& detail, bool failed);
    // The firmware found: its version, the one to flash, and what to do next.
    void ShowVersions(const QString& current, const QString& toFlash);
    // The update log cannot be written.
    void ShowLogProblem(const QString& text);

    CUpdaterPropertySheet* m_pSheet = nullptr;

private:
    CXColorStatic* m_status;
    CXColorStatic* m_detail;
    QLabel* m_labelCurrentVersion;
    QLabel* m_labelNewVersion;
    CXColorStatic* m_instructions;
    CXColorStatic* m_currentVersion;
    CXColorStatic* m_newVersion;
    CXColorStatic* m_logProblem;
};
