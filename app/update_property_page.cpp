#include "app/update_property_page.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "app/page_controls.h"
#include "app/updater_property_sheet.h"
#include "app/xcolor_static.h"
#include "resources/ui_strings.h"
#include "update/display_text.h"
#include "update/notifications.h"

CUpdatePropertyPage::CUpdatePropertyPage(const std::string& language) {
    const auto text = [&](int controlId) {
        return QString::fromStdString(LoadDialogText(IDD_UPDATE_PAGE, controlId, language));
    };
    setTitle(QString::fromStdString(LoadResString(IDS_HEADER_TITLE, language)));
    setSubTitle(QString::fromStdString(LoadResString(IDS_SUBTITLE_UPDATE, language)));

    m_status = new CXColorStatic(this);
    m_status->setText(text(1013));
    m_detail = new CXColorStatic(this);
    m_phaseCoder = new CXColorStatic(this);
    m_phaseCoder->setText(text(1010));
    m_phaseSamples = new CXColorStatic(this);
    m_phaseSamples->setText(text(1009));
    m_phaseDsp = new CXColorStatic(this);
    m_phaseDsp->setText(text(1011));
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_busy = new QProgressBar(this);
    m_busy->setTextVisible(false);
    m_busy->setRange(0, 0);
    m_labelVersion = new QLabel(text(1018), this);
    m_version = new CXColorStatic(this);
    m_version->setWordWrap(false);
    m_buttonShowLog = new QPushButton(text(1014), this);
    m_logPath = new CXColorStatic(this);
    m_logPath->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_logProblem = new CXColorStatic(this);
    m_logProblem->ApplyTextColor(kTextRed);
    NameControls({{m_status, "m_status"},
                  {m_detail, "m_detail"},
                  {m_phaseCoder, "m_phaseCoder"},
                  {m_phaseSamples, "m_phaseSamples"},
                  {m_phaseDsp, "m_phaseDsp"},
                  {m_progress, "m_progress"},
                  {m_busy, "m_busy"},
                  {m_labelVersion, "m_labelVersion"},
                  {m_version, "m_version"},
                  {m_buttonShowLog, "m_buttonShowLog"},
                  {m_logPath, "m_logPath"},
                  {m_logProblem, "m_logProblem"}});

    KeepPlacesWhenHidden(this);

    auto* phases = new QHBoxLayout;
    for (CXColorStatic* phase : {m_phaseCoder, m_phaseSamples, m_phaseDsp}) {
        phase->setWordWrap(false);
        phases->addWidget(phase);
    }
    phases->addStretch(1);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_status, 0, 0, 1, 3);
    grid->addWidget(m_detail, 1, 0, 1, 3);
    grid->addLayout(phases, 2, 0, 1, 3);
    grid->addWidget(m_progress, 3, 0, 1, 3);
    grid->addWidget(m_busy, 3, 0, 1, 3);
    grid->addWidget(m_labelVersion, 4, 0);
    grid->addWidget(m_version, 4, 1);
    grid->setRowStretch(5, 1);
    grid->addWidget(m_logPath, 6, 0, 1, 3);
    grid->addWidget(m_buttonShowLog, 7, 0, Qt::AlignLeft);
    grid->addWidget(m_logProblem, 8, 0, 1, 3);
    grid->setColumnStretch(2, 1);
    grid->setSizeConstraint(QLayout::SetMinimumSize);

    connect(m_buttonShowLog, &QPushButton::clicked, this, [this] { m_pSheet->ShowLogFile(); });
}

void CUpdatePropertyPage::initializePage() {
    m_status->setText(QString());
    m_status->ApplyBold(false);
    m_status->ApplyTextColor(kTextBlack);
    m_detail->setText(QString());
    m_detail->hide();
    m_phaseCoder->hide();
    m_phaseCoder->ApplyTextColor(kTextBlack);
    m_phaseSamples->hide();
    m_phaseSamples->ApplyTextColor(kTextGrey);
    m_phaseDsp->hide();
    m_phaseDsp->ApplyTextColor(kTextGrey);
    m_progress->setValue(0);
    m_progress->hide();
    m_labelVersion->hide();
    m_busy->hide();
    m_version->hide();
    m_version->ApplyBold(true);
    m_buttonShowLog->hide();
    m_logPath->hide();
    m_logProblem->hide();
    m_pSheet->PrepareUpdatePage();
}

void CUpdatePropertyPage::OnSetActive() {
    m_pSheet->SetWizardButtons(false, false);
    m_pSheet->StartUpdate();
}

int CUpdatePropertyPage::OnWizardBack() {
    m_pSheet->RestartWizard();
    return 0;
}

void CUpdatePropertyPage::ShowStart(const QString& status, bool busy) {
    m_phaseSamples->setText(
        QString::fromStdString(DspPartLabel(m_phaseDsp->text().toStdString())));
    m_status->setText(status);
    m_busy->setVisible(busy);
}

void CUpdatePropertyPage::ShowStatus(const QString& status) {
    m_status->setText(status);
    m_status->repaint();
}

void CUpdatePropertyPage::ShowBusy(bool busy) {
    m_busy->setVisible(busy);
}

void CUpdatePropertyPage::ShowPartStep(PartStep step, bool withDsp) {
    switch (step) {
        case PART_STEP_FIRMWARE:
            m_phaseCoder->setText(
                QString::fromStdString(ReplaceDeviceWord(m_phaseCoder->text().toStdString())));
            m_phaseCoder->show();
            m_phaseSamples->setVisible(withDsp);
            m_progress->show();
            break;
        case PART_STEP_DSP:
            m_phaseCoder->ApplyTextColor(kTextGrey);
            m_phaseSamples->ApplyTextColor(kTextBlack);
            break;
        case PART_STEP_DONE:
            m_phaseCoder->hide();
            m_phaseSamples->hide();
            m_phaseDsp->hide();
            m_progress->hide();
            break;
        case PART_STEP_SAMPLES:
            break;
    }
}

void CUpdatePropertyPage::SetProgressRange(int blocks) {
    m_progress->setRange(0, blocks & 0xFFFF);
    m_progress->setValue(0);
    m_progress->repaint();
}

void CUpdatePropertyPage::StepProgress() {
    m_progress->setValue(m_progress->value() >= m_progress->maximum() ? m_progress->minimum()
                                                                      : m_progress->value() + 1);
    m_progress->repaint();
}

void CUpdatePropertyPage::ShowResult(const QString& status, bool failed, const QString& version,
                                     const QString& detail, const QString& logPathLine) {
    m_busy->hide();
    m_status->setText(status);
    m_status->ApplyBold(failed);
    m_status->ApplyTextColor(failed ? kTextRed : kTextBlack);
    if (!detail.isEmpty()) {
        m_detail->setText(detail);
        m_detail->show();
        // A log that was never written is not offered.
        m_buttonShowLog->setVisible(!logPathLine.isEmpty());
        m_logPath->setText(logPathLine);
        m_logPath->setVisible(!logPathLine.isEmpty());
    } else {
        m_version->setText(version);
        m_labelVersion->show();
        m_version->show();
    }
}

void CUpdatePropertyPage::ShowLogProblem(const QString& text) {
    m_logProblem->setText(text);
    m_logProblem->show();
}
