/*
 * Builds the Update page's controls, names them, registers them by dialog id and lays them out in
 * a grid. The sheet then drives the page. initializePage and OnSetActive forward to the sheet to
 * prepare the page and to start the update. Back asks the sheet to restart the wizard. Draw
 * applies the flow's page view through the id map and then the progress values. ControlById
 * answers from that same map.
 */
#include "app/update_property_page.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "app/control_drawing.h"
#include "app/page_controls.h"
#include "app/updater_property_sheet.h"
#include "app/xcolor_static.h"

CUpdatePropertyPage::CUpdatePropertyPage() {
    m_status = new CXColorStatic(this);
    m_detail = new CXColorStatic(this);
    m_phaseCoder = new CXColorStatic(this);
    m_phaseSamples = new CXColorStatic(this);
    m_phaseDsp = new CXColorStatic(this);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progressText = new CXColorStatic(this);
    m_progressText->setWordWrap(false);
    m_busy = new QProgressBar(this);
    m_busy->setTextVisible(false);
    // A range of 0..0 makes the bar a busy indicator with no position.
    m_busy->setRange(0, 0);
    m_labelVersion = new QLabel(this);
    m_version = new CXColorStatic(this);
    m_version->setWordWrap(false);
    m_buttonShowLog = new QPushButton(this);
    // Enter means the wizard's default button (Finish at the end), never the log.
    m_buttonShowLog->setAutoDefault(false);
    m_logPath = new CXColorStatic(this);
    m_logPath->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_logProblem = new CXColorStatic(this);
    NameControls({{m_status, "m_status"},
                  {m_detail, "m_detail"},
                  {m_phaseCoder, "m_phaseCoder"},
                  {m_phaseSamples, "m_phaseSamples"},
                  {m_phaseDsp, "m_phaseDsp"},
                  {m_progress, "m_progress"},
                  {m_progressText, "m_progressText"},
                  {m_busy, "m_busy"},
                  {m_labelVersion, "m_labelVersion"},
                  {m_version, "m_version"},
                  {m_buttonShowLog, "m_buttonShowLog"},
                  {m_logPath, "m_logPath"},
                  {m_logProblem, "m_logProblem"}});
    // Draw hands this map to DrawPage along with the flow's view, and ControlById looks ids up in
    // it.
    m_controls = {{1013, m_status},
                  {1017, m_detail},
                  {1010, m_phaseCoder},
                  {1009, m_phaseSamples},
                  {1011, m_phaseDsp},
                  {1012, m_progress},
                  {1018, m_labelVersion},
                  {1019, m_version},
                  {1014, m_buttonShowLog},
                  {IDC_LOG_PATH, m_logPath},
                  {IDC_LOG_PROBLEM, m_logProblem},
                  {IDC_BUSY, m_busy},
                  {IDC_PROGRESS_TEXT, m_progressText}};

    // Called only after every control exists, because it changes the page's children as they are
    // at the time of the call.
    KeepPlacesWhenHidden(this);

    auto* phases = new QHBoxLayout;
    for (CXColorStatic* phase : {m_phaseCoder, m_phaseSamples, m_phaseDsp}) {
        phase->setWordWrap(false);
        phases->addWidget(phase);
    }
    phases->addStretch(1);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_progress, 1);
    bar->addWidget(m_progressText);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_status, 0, 0, 1, 3);
    grid->addWidget(m_detail, 1, 0, 1, 3);
    grid->addLayout(phases, 2, 0, 1, 3);
    grid->addLayout(bar, 3, 0, 1, 3);
    // The busy bar takes the same cells as the progress row. Since hidden controls keep their
    // places, the two overlap in row 3.
    grid->addWidget(m_busy, 3, 0, 1, 3);
    grid->addWidget(m_labelVersion, 4, 0);
    grid->addWidget(m_version, 4, 1);
    // Row 5 is empty and takes all spare height, which pushes the log path, the button and the
    // problem text to the bottom.
    grid->setRowStretch(5, 1);
    grid->addWidget(m_logPath, 6, 0, 1, 3);
    grid->addWidget(m_buttonShowLog, 7, 0, Qt::AlignLeft);
    grid->addWidget(m_logProblem, 8, 0, 1, 3);
    // Column 2 takes the spare width, so the version label and value keep their natural widths.
    grid->setColumnStretch(2, 1);
    grid->setSizeConstraint(QLayout::SetMinimumSize);

    // The sheet sets m_pSheet after construction, and the button can only be clicked once the page
    // is shown.
    connect(m_buttonShowLog, &QPushButton::clicked, this, [this] { m_pSheet->ShowLogFile(); });
}

void CUpdatePropertyPage::initializePage() {
    m_pSheet->UpdatePageShown();
}

void CUpdatePropertyPage::OnSetActive() {
    m_pSheet->StartUpdate();
}

int CUpdatePropertyPage::OnWizardBack() {
    m_pSheet->RestartWizard();
    // The sheet's Back handler ignores this value.
    return 0;
}

void CUpdatePropertyPage::Draw(const PageView& view, const ProgressView& progress) {
    DrawPage(m_controls, view);
    // The count beside the bar changes with every block: room for its widest
    // digits, taken at once, keeps the bar from jumping and the text whole.
    QString widest = m_progressText->text();
    // For example, "12/340" becomes "88/888", whose width bounds any count with as many digits.
    for (QChar& c : widest) {
        if (c.isDigit()) {
            c = QLatin1Char('8');
        }
    }
    const int room = m_progressText->fontMetrics().horizontalAdvance(widest);
    // The minimum width only grows, so the text's room never shrinks back. The layout is activated
    // at once so the bar gives up that width now, not on a later pass.
    if (room > m_progressText->minimumWidth()) {
        m_progressText->setMinimumWidth(room);
        layout()->activate();
    }
    // Range and value are set only when they differ, so unchanged progress causes no repaint.
    if (m_progress->maximum() != progress.maximum) {
        m_progress->setRange(0, progress.maximum);
    }
    if (m_progress->value() != progress.position) {
        m_progress->setValue(progress.position);
        // repaint paints synchronously instead of queuing an update.
        m_progress->repaint();
    }
}

void CUpdatePropertyPage::ShowLogProblem(const QString& text) {
    // Reported through the sheet, tagged with this page's index.
    m_pSheet->ShowLogProblem(kUpdatePage, text.toStdString());
}

QWidget* CUpdatePropertyPage::ControlById(int id) const {
    const auto found = m_controls.find(id);
    // An unknown id gives nullptr.
    return found != m_controls.end() ? found->second : nullptr;
}
