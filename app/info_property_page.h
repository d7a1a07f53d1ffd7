#pragma once

#include <QtWidgets/QWizardPage>

#include <string>

class QLabel;
class CXColorStatic;
class CUpdaterPropertySheet;

// Second page: starts the connection check when shown; the sheet writes its
// outcome into the controls.
class CInfoPropertyPage : public QWizardPage {
    Q_OBJECT
public:
    explicit CInfoPropertyPage(const std::string& language);

    // Before the page is shown: the controls as they are while the check runs.
    void initializePage() override;
    void OnSetActive();

    CUpdaterPropertySheet* m_pSheet = nullptr;

    CXColorStatic* m_status;
    CXColorStatic* m_detail;
    QLabel* m_labelCurrentVersion;
    QLabel* m_labelNewVersion;
    CXColorStatic* m_instructions;
    CXColorStatic* m_currentVersion;
    CXColorStatic* m_newVersion;
    // Shown when the update log cannot be written.
    CXColorStatic* m_logProblem;
};
