#pragma once

#include <QtWidgets/QWizardPage>

#include <map>
#include <string>

#include "app/flow/page_view.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CXColorStatic;
class CUpdaterPropertySheet;

// Third page: starts the update when shown and draws what the wizard's flow
// says of it: the phases, the progress and the result. Its controls are named
// (objectName) after their members.
class CUpdatePropertyPage : public QWizardPage {
    Q_OBJECT
public:
    CUpdatePropertyPage();

    // Before the page is shown: every control back to the start of an update.
    void initializePage() override;
    void OnSetActive();
    // "<< Start" after the end of an update: back to the first page.
    int OnWizardBack();

    void Draw(const PageView& view, const ProgressView& progress);
    // The update log cannot be written.
    void ShowLogProblem(const QString& text);
    // The control with dialog id `id`, for the face's tests.
    QWidget* ControlById(int id) const;

    CUpdaterPropertySheet* m_pSheet = nullptr;

private:
    CXColorStatic* m_status;
    CXColorStatic* m_detail;
    CXColorStatic* m_phaseCoder;
    CXColorStatic* m_phaseSamples;
    CXColorStatic* m_phaseDsp;
    QProgressBar* m_progress;
    CXColorStatic* m_progressText;
    QProgressBar* m_busy;
    QLabel* m_labelVersion;
    CXColorStatic* m_version;
    QPushButton* m_buttonShowLog;
    CXColorStatic* m_logPath;
    CXColorStatic* m_logProblem;
    std::map<int, QWidget*> m_controls;
};
