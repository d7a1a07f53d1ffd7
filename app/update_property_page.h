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

    void OnSetActive();
    // "<< Start" after the end of an update: back to the first page.
    int OnWizardBack();

    CUpdaterPropertySheet* m_pSheet = nullptr;

    CXColorStatic* m_status;
    QLabel* m_detail;
    CXColorStatic* m_phaseCoder;
    CXColorStatic* m_phaseSamples;
    CXColorStatic* m_phaseDsp;
    QProgressBar* m_progress;
    QLabel* m_labelVersion;
    CXColorStatic* m_version;
    QPushButton* m_buttonShowLog;
    // Shown when the update log cannot be written.
    CXColorStatic* m_logProblem;
};
