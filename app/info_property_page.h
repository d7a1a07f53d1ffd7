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

    void OnSetActive();

    CUpdaterPropertySheet* m_pSheet = nullptr;

    CXColorStatic* m_status;
    QLabel* m_detail;
    QLabel* m_labelCurrentVersion;
    QLabel* m_labelNewVersion;
    QLabel* m_instructions;
    CXColorStatic* m_currentVersion;
    CXColorStatic* m_newVersion;
    // Shown when the update log cannot be written.
    CXColorStatic* m_logProblem;
};
