#include "app/updater_property_sheet.h"

#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/connect_property_page.h"
#include "app/file_version_info.h"
#include "app/info_property_page.h"
#include "app/update_property_page.h"
#include "platform/monotonic_clock.h"
#include "platform/system_language.h"
#include "resources/ui_strings.h"
#include "uecp/string_manager.h"
#include "update/display_text.h"
#include "update/notifications.h"

namespace {

// The program and its version, as the update history names it.
std::string ProgramRecordName() {
    CFileVersionInfo version;
    return version.LoadFromModule() ? "TarvikUpdater " + version.FileVersionString()
                                    : std::string("TarvikUpdater");
}

}  // namespace

CUpdaterPropertySheet::CUpdaterPropertySheet()
    : UpdateController(Dispatcher()),
      m_strLanguage(SystemLanguageCode()),
      m_flow(m_strLanguage),
      m_qtTranslation(m_strLanguage),
      m_pageConnect(new CConnectPropertyPage),
      m_pageInfo(new CInfoPropertyPage),
      m_pageUpdate(new CUpdatePropertyPage),
      m_history(ProgramRecordName()) {
    CFileVersionInfo version;
    setWindowTitle(QString::fromStdString(m_flow.Caption(
        version.LoadFromModule() ? std::optional<std::string>(version.FileVersionString())
                                 : std::nullopt)));
    const std::pair<QWizardPage*, WizardPageIndex> pages[] = {
        {m_pageConnect, kConnectPage}, {m_pageInfo, kInfoPage}, {m_pageUpdate, kUpdatePage}};
    for (const auto& [page, index] : pages) {
        page->setTitle(QString::fromStdString(m_flow.HeaderTitle()));
        page->setSubTitle(QString::fromStdString(m_flow.Subtitle(index)));
    }
    setPage(kConnectPage, m_pageConnect);
    setPage(kInfoPage, m_pageInfo);
    setPage(kUpdatePage, m_pageUpdate);
    m_pageConnect->m_pSheet = this;
    m_pageInfo->m_pSheet = this;
    m_pageUpdate->m_pSheet = this;
    LoadHeaderBitmap();
    DrawPages();
    DrawButtons();

    // Back is ours: at the end of an update it turns into "<< Start".
    QObject::disconnect(button(QWizard::BackButton), nullptr, this, nullptr);
    connect(button(QWizard::BackButton), &QAbstractButton::clicked, this,
            &CUpdaterPropertySheet::OnBackClicked);
    connect(this, &QWizard::currentIdChanged, this, &CUpdaterPropertySheet::OnPageActivated);

    // The idle processing of the first page: a zero-interval timer runs once the
    // event loop has handled what is pending.
    m_timerKickIdle.setSingleShot(true);
    m_timerKickIdle.setInterval(0);
    connect(&m_timerKickIdle, &QTimer::timeout, this, &CUpdaterPropertySheet::OnKickIdle);

    StringManager::Instance().LoadFromResource();
    StringManager::Instance().SetLanguage(m_strLanguage.c_str());
}

CUpdaterPropertySheet::~CUpdaterPropertySheet() {
    // The handlers touch the pages: no worker may outlive them.
    JoinWorker();
}

void CUpdaterPropertySheet::KickIdle() {
    m_timerKickIdle.start();
}

void CUpdaterPropertySheet::showEvent(QShowEvent* event) {
    CWizard97PropertySheet::showEvent(event);
    KickIdle();
}

void CUpdaterPropertySheet::OnKickIdle() {
    IdleAction action =
        m_flow.Idle(static_cast<WizardPageIndex>(currentId()), !VersionToFlash().empty());
    if (action == IdleAction::kDiscoverFirmware) {
        m_flow.DiscoveryDone(DiscoverFirmwareFiles());
        if (m_flow.Quitting()) {
            QMetaObject::invokeMethod(
                this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
            return;
        }
        action = IdleAction::kCheckPorts;
    }
    if (action == IdleAction::kCheckPorts) {
        m_flow.PortListChecked(m_pageConnect->HasPorts());
        DrawButtons();
    }
}

void CUpdaterPropertySheet::ShowFirmwareNotFound(int stringId) {
    QMessageBox::critical(this, windowTitle(),
                          QString::fromStdString(LoadResString(stringId, m_strLanguage)));
}

bool CUpdaterPropertySheet::ConfirmWithoutDspFirmware(int stringId) {
    return QMessageBox::question(
               this, windowTitle(), QString::fromStdString(LoadResString(stringId, m_strLanguage)),
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

void CUpdaterPropertySheet::OnPageActivated(int id) {
    switch (id) {
        case kConnectPage:
            // Back from the Info page or "<< Start": this run is over.
            ReleaseDevice();
            m_pageConnect->OnSetActive();
            KickIdle();
            break;
        case kInfoPage:
            m_pageInfo->OnSetActive();
            break;
        case kUpdatePage:
            m_pageUpdate->OnSetActive();
            break;
        default:
            break;
    }
}

void CUpdaterPropertySheet::OnBackClicked() {
    if (currentId() == kUpdatePage) {
        m_pageUpdate->OnWizardBack();
    } else {
        back();
    }
}

void CUpdaterPropertySheet::ConnectPageShown(const std::string& tcpAddress, int tcpPort,
                                             int storedPort) {
    m_flow.ConnectPageActivated(tcpAddress, tcpPort, storedPort);
    DrawConnectPage();
    DrawButtons();
}

void CUpdaterPropertySheet::InfoPageShown() {
    m_flow.InfoPageActivated();
    DrawPages();
}

void CUpdaterPropertySheet::UpdatePageShown() {
    m_flow.UpdatePageActivated(Bios(), !DspFirmwarePath().empty());
    DrawPages();
}

void CUpdaterPropertySheet::StartConnect() {
    SetConnectionType(m_pageConnect->m_nConnectionType);
    SetSerialPort(m_flow.SerialPort());
    DrawButtons();
    m_flow.WorkerStarted();
    UpdateController::StartConnect();
}

void CUpdaterPropertySheet::StartUpdate() {
    SetConnectionType(m_pageConnect->m_nConnectionType);
    SetSerialPort(m_flow.SerialPort());
    DrawButtons();
    m_flow.WorkerStarted();
    m_history.Begin(*this);
    UpdateController::StartUpdate();
}

void CUpdaterPropertySheet::DrawPages() {
    DrawConnectPage();
    m_pageInfo->Draw(m_flow.Page(kInfoPage));
    m_pageUpdate->Draw(m_flow.Page(kUpdatePage), m_flow.Progress());
}

void CUpdaterPropertySheet::DrawConnectPage() {
    m_pageConnect->Draw(m_flow.Page(kConnectPage), m_flow.ConnectOptions());
}

void CUpdaterPropertySheet::DrawButtons() {
    const ButtonsView& buttons = m_flow.Buttons();
    const std::pair<QWizard::WizardButton, const std::string*> texts[] = {
        {QWizard::BackButton, &buttons.backText},
        {QWizard::NextButton, &buttons.nextText},
        {QWizard::FinishButton, &buttons.finishText},
        {QWizard::CancelButton, &buttons.cancelText}};
    for (const auto& [which, text] : texts) {
        const QString wanted = QString::fromStdString(*text);
        if (buttonText(which) != wanted) {
            setButtonText(which, wanted);
        }
    }
    if (buttons.endArrangement != m_bEndButtonLayout) {
        m_bEndButtonLayout = buttons.endArrangement;
        if (buttons.endArrangement) {
            setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::FinishButton});
        } else {
            DefaultButtonLayout();
        }
    }
    button(QWizard::BackButton)->setVisible(true);
    button(QWizard::NextButton)->setVisible(!buttons.endArrangement);
    button(QWizard::FinishButton)->setVisible(buttons.endArrangement);
    button(QWizard::CancelButton)->setVisible(!buttons.endArrangement);
    if (buttons.endArrangement) {
        button(QWizard::FinishButton)->setEnabled(true);
    }
    SetWizardButtonStates(buttons.backEnabled, buttons.nextEnabled, buttons.cancelEnabled);
    auto* wanted = qobject_cast<QPushButton*>(
        button(buttons.defaultButton == ::WizardButton::kFinish ? QWizard::FinishButton
                                                                : QWizard::NextButton));
    if (wanted != nullptr && !wanted->isDefault()) {
        wanted->setDefault(true);
    }
}

void CUpdaterPropertySheet::ShowLogProblem(WizardPageIndex page, const std::string& text) {
    m_flow.LogProblem(page, text);
    DrawPages();
}

void CUpdaterPropertySheet::ShowLogFile() {
    const QString path = QString::fromStdString(LogFilePath());
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        return;
    }
    // No program is set up to show text files (a minimal system): say where
    // the log is, and offer its path for pasting elsewhere.
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    QString::fromStdString(FormatText(
                        LoadResString(IDS_NO_LOG_VIEWER, m_strLanguage), {LogFilePath()})),
                    QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy =
        box.addButton(QString::fromStdString(LoadResString(IDS_COPY_LOG_PATH, m_strLanguage)),
                      QMessageBox::ActionRole);
    // The copy button would close the box; the user may want to read on.
    copy->disconnect();
    connect(copy, &QPushButton::clicked, &box,
            [path] { QGuiApplication::clipboard()->setText(path); });
    box.exec();
}

void CUpdaterPropertySheet::DefaultButtonLayout() {
    setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
                     QWizard::FinishButton, QWizard::CancelButton});
}

void CUpdaterPropertySheet::RestartWizard() {
    m_flow.Restart();
    DrawButtons();
    restart();
}

void CUpdaterPropertySheet::OnConnectStarted(int statusTextId) {
    m_flow.ConnectStarted(statusTextId);
    DrawPages();
}

void CUpdaterPropertySheet::OnConnectDone(ConnectOutcome outcome) {
    ShowConnectOutcome(outcome, PortOpenResult());
    repaint();
    WorkerEnded();
}

bool CUpdaterPropertySheet::ShowConnectOutcome(ConnectOutcome outcome,
                                               const SerialOpenResult& openResult) {
    ConnectFacts facts = ConnectFactsOf(*this);
    facts.openResult = openResult;
    const bool next = m_flow.ConnectDone(outcome, facts);
    DrawPages();
    DrawButtons();
    return next;
}

void CUpdaterPropertySheet::OnSetStatusText(int stringId) {
    m_flow.StatusText(stringId);
    DrawPages();
}

void CUpdaterPropertySheet::OnPartStep(PartStep step) {
    m_flow.PartStep(step);
    DrawPages();
}

void CUpdaterPropertySheet::OnProgressRange(int blocks) {
    m_flow.ProgressRange(blocks, MonotonicMilliseconds());
    DrawPages();
}

void CUpdaterPropertySheet::OnProgressStep() {
    m_flow.ProgressStep(MonotonicMilliseconds());
    DrawPages();
}

void CUpdaterPropertySheet::OnUpdateDone(UpdateResult result, UECP_IO_Error blockError) {
    const int historyError = m_history.Finish(*this, result);
    if (historyError != 0) {
        ShowLogProblem(kUpdatePage,
                       HistoryProblemText(m_history.HistoryPath(), historyError, m_strLanguage));
    }
    ShowUpdateOutcome(result, blockError, LastUpdateDetail(), StageReached());
    repaint();
    WorkerEnded();
}

void CUpdaterPropertySheet::ShowUpdateOutcome(UpdateResult result, UECP_IO_Error blockError,
                                              const UpdateDetail& found, DeviceStage stage) {
    UpdateFacts facts = UpdateFactsOf(*this, result, blockError);
    facts.found = found;
    facts.stage = stage;
    m_flow.UpdateDone(facts);
    DrawPages();
    DrawButtons();
}

void CUpdaterPropertySheet::OnLogProblem(const std::string& path, int systemError) {
    ShowLogProblem(currentId() == kUpdatePage ? kUpdatePage : kInfoPage,
                   LogProblemText(path, systemError, m_strLanguage));
}

void CUpdaterPropertySheet::WorkerEnded() {
    if (m_flow.WorkerEnded()) {
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
    }
}

void CUpdaterPropertySheet::reject() {
    if (m_flow.CloseRequested(static_cast<WizardPageIndex>(currentId())) == CloseAnswer::kClose) {
        CWizard97PropertySheet::reject();
    }
}

void CUpdaterPropertySheet::closeEvent(QCloseEvent* event) {
    if (m_flow.CloseRequested(static_cast<WizardPageIndex>(currentId())) != CloseAnswer::kClose) {
        event->ignore();
        return;
    }
    CWizard97PropertySheet::closeEvent(event);
}
