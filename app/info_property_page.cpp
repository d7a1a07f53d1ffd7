#include "app/info_property_page.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

#include "app/page_controls.h"
#include "app/updater_property_sheet.h"
#include "app/xcolor_static.h"
#include "resources/ui_strings.h"

CInfoPropertyPage::CInfoPropertyPage(const std::string& language) {
    const auto text = [&](int controlId) {
        return QString::fromStdString(LoadDialogText(IDD_INFO_PAGE, controlId, language));
    };
    setTitle(QString::fromStdString(LoadResString(IDS_HEADER_TITLE, language)));
    setSubTitle(QString::fromStdString(LoadResString(IDS_SUBTITLE_INFO, language)));

    m_status = new CXColorStatic(this);
    // The page's own text, as its template has it: the device word is replaced
    // only in the texts that the connection check shows.
    m_status->setText(text(1006));
    m_detail = new CXColorStatic(this);
    m_labelCurrentVersion = new QLabel(text(1008), this);
    m_labelNewVersion = new QLabel(text(1009), this);
    m_instructions = new CXColorStatic(this);
    m_instructions->setText(text(1010));
    m_currentVersion = new CXColorStatic(this);
    m_currentVersion->setWordWrap(false);
    m_newVersion = new CXColorStatic(this);
    m_newVersion->setWordWrap(false);
    m_logProblem = new CXColorStatic(this);
    m_logProblem->ApplyTextColor(kTextRed);
    m_logProblem->hide();
    NameControls({{m_status, "m_status"},
                  {m_detail, "m_detail"},
                  {m_labelCurrentVersion, "m_labelCurrentVersion"},
                  {m_labelNewVersion, "m_labelNewVersion"},
                  {m_instructions, "m_instructions"},
                  {m_currentVersion, "m_currentVersion"},
                  {m_newVersion, "m_newVersion"},
                  {m_logProblem, "m_logProblem"}});

    KeepPlacesWhenHidden(this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_status, 0, 0, 1, 2);
    grid->addWidget(m_detail, 1, 0, 1, 2);
    grid->setRowMinimumHeight(2, 12);
    grid->addWidget(m_labelCurrentVersion, 3, 0);
    grid->addWidget(m_currentVersion, 3, 1);
    grid->addWidget(m_labelNewVersion, 4, 0);
    grid->addWidget(m_newVersion, 4, 1);
    grid->setRowMinimumHeight(5, 12);
    grid->addWidget(m_instructions, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
    grid->addWidget(m_logProblem, 8, 0, 1, 2);
}

void CInfoPropertyPage::initializePage() {
    // The status keeps its words, the template's on the first visit and the
    // last outcome on a later one, until the new check writes its own.
    m_status->ApplyTextColor(kTextBlack);
    m_status->ApplyBold(false);
    m_detail->setText(QString());
    for (QWidget* w :
         {static_cast<QWidget*>(m_labelCurrentVersion), static_cast<QWidget*>(m_labelNewVersion),
          static_cast<QWidget*>(m_instructions), static_cast<QWidget*>(m_currentVersion),
          static_cast<QWidget*>(m_newVersion), static_cast<QWidget*>(m_logProblem)}) {
        w->hide();
    }
    m_currentVersion->ApplyBold(true);
    m_newVersion->ApplyBold(true);
}

void CInfoPropertyPage::OnSetActive() {
    m_pSheet->SetWizardButtons(true, false);
    m_pSheet->StartConnect();
}

void CInfoPropertyPage::ShowDetecting(const QString& status) {
    m_status->setText(status);
}

void CInfoPropertyPage::ShowOutcome(const QString& status, const QString& detail, bool failed) {
    m_status->setText(status);
    m_status->ApplyTextColor(failed ? kTextRed : kTextBlack);
    m_status->ApplyBold(failed);
    m_detail->setText(detail);
    m_detail->show();
}

void CInfoPropertyPage::ShowVersions(const QString& current, const QString& toFlash) {
    m_currentVersion->setText(current);
    m_newVersion->setText(toFlash);
    for (QWidget* w :
         {static_cast<QWidget*>(m_labelCurrentVersion), static_cast<QWidget*>(m_labelNewVersion),
          static_cast<QWidget*>(m_instructions), static_cast<QWidget*>(m_currentVersion),
          static_cast<QWidget*>(m_newVersion)}) {
        w->show();
    }
}

void CInfoPropertyPage::ShowLogProblem(const QString& text) {
    m_logProblem->setText(text);
    m_logProblem->show();
}
