/*
 * Builds the Info page as a Qt page: coloured status and detail texts, the two version lines, the
 * instructions and a log problem line, laid out in a grid. Each control is keyed by the id a
 * PageView uses, so the shared DrawPage applies the flow's view to them and ControlById finds one
 * by id. Showing the page tells the sheet first, then OnSetActive starts the connection check; a
 * log problem raised here is passed to the sheet as one for the Info page.
 */
#include "app/info_property_page.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

#include "app/control_drawing.h"
#include "app/page_controls.h"
#include "app/updater_property_sheet.h"
#include "app/xcolor_static.h"

CInfoPropertyPage::CInfoPropertyPage() {
    m_status = new CXColorStatic(this);
    m_detail = new CXColorStatic(this);
    m_labelCurrentVersion = new QLabel(this);
    m_labelNewVersion = new QLabel(this);
    m_instructions = new CXColorStatic(this);
    m_currentVersion = new CXColorStatic(this);
    // The version values stay on one line beside their labels.
    m_currentVersion->setWordWrap(false);
    m_newVersion = new CXColorStatic(this);
    m_newVersion->setWordWrap(false);
    m_logProblem = new CXColorStatic(this);
    NameControls({{m_status, "m_status"},
                  {m_detail, "m_detail"},
                  {m_labelCurrentVersion, "m_labelCurrentVersion"},
                  {m_labelNewVersion, "m_labelNewVersion"},
                  {m_instructions, "m_instructions"},
                  {m_currentVersion, "m_currentVersion"},
                  {m_newVersion, "m_newVersion"},
                  {m_logProblem, "m_logProblem"}});
    // These ids are the keys the flow's PageView uses; an id missing here has no control, and
    // ControlById returns null for it.
    m_controls = {{1006, m_status},
                  {1007, m_detail},
                  {1008, m_labelCurrentVersion},
                  {1009, m_labelNewVersion},
                  {1010, m_instructions},
                  {1011, m_currentVersion},
                  {1012, m_newVersion},
                  {IDC_LOG_PROBLEM, m_logProblem}};

    KeepPlacesWhenHidden(this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_status, 0, 0, 1, 2);
    grid->addWidget(m_detail, 1, 0, 1, 2);
    // Rows 2 and 5 hold no widget and keep at least 12 pixels as gaps between the groups.
    grid->setRowMinimumHeight(2, 12);
    grid->addWidget(m_labelCurrentVersion, 3, 0);
    grid->addWidget(m_currentVersion, 3, 1);
    grid->addWidget(m_labelNewVersion, 4, 0);
    grid->addWidget(m_newVersion, 4, 1);
    grid->setRowMinimumHeight(5, 12);
    grid->addWidget(m_instructions, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // Only the empty row 7 stretches, so extra height goes above the log problem line and keeps it
    // at the page's foot.
    grid->setRowStretch(7, 1);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
    grid->addWidget(m_logProblem, 8, 0, 1, 2);
}

void CInfoPropertyPage::initializePage() {
    m_pSheet->InfoPageShown();
}

void CInfoPropertyPage::OnSetActive() {
    m_pSheet->StartConnect();
}

void CInfoPropertyPage::Draw(const PageView& view) {
    DrawPage(m_controls, view);
}

void CInfoPropertyPage::ShowLogProblem(const QString& text) {
    m_pSheet->ShowLogProblem(kInfoPage, text.toStdString());
}

QWidget* CInfoPropertyPage::ControlById(int id) const {
    const auto found = m_controls.find(id);
    // Returns null for an id that is not in the map.
    return found != m_controls.end() ? found->second : nullptr;
}
