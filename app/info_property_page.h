#pragma once

#include <QtWidgets/QWizardPage>

#include <map>
#include <string>

#include "app/flow/page_view.h"

class QLabel;
class CXColorStatic;
class CUpdaterPropertySheet;

// Second page: starts the connection check when shown and draws what the
// wizard's flow says of it. Its controls are named (objectName) after their
// members.
class CInfoPropertyPage : public QWizardPage {
    Q_OBJECT
public:
    CInfoPropertyPage();

    // Before the page is shown: the controls as they are while the check runs.
    void initializePage() override;
    void OnSetActive();

    void Draw(const PageView& view);
    // The update log cannot be written.
    void ShowLogProblem(const QString& text);
    // The control with dialog id `id`, for the face's tests.
    QWidget* ControlById(int id) const;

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
    std::map<int, QWidget*> m_controls;
};
