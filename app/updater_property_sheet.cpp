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
#include "platform/system_language.h"
#include "resources/ui_strings.h"
#include "uecp/string_manager.h"
#include "update/display_text.h"
#include "update/notifications.h"

namespace {

enum PageIndex : int { kConnectPage = 0, kInfoPage = 1, kUpdatePage = 2 };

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
      m_qtTranslation(m_strLanguage),
      m_pageConnect(new CConnectPropertyPage(m_strLanguage)),
      m_pageInfo(new CInfoPropertyPage(m_strLanguage)),
      m_pageUpdate(new CUpdatePropertyPage(m_strLanguage)),
      m_history(ProgramRecordName()) {
    const auto text = [this](int id) {
        return QString::fromStdString(LoadResString(id, m_strLanguage));
    };
    setWindowTitle(text(IDS_CAPTION));
    setPage(kConnectPage, m_pageConnect);
    setPage(kInfoPage, m_pageInfo);
    setPage(kUpdatePage, m_pageUpdate);
    m_pageConnect->m_pSheet = this;
    m_pageInfo->m_pSheet = this;
    m_pageUpdate->m_pSheet = this;
    LoadHeaderBitmap();

    const std::pair<QWizard::WizardButton, int> buttons[] = {
        {QWizard::BackButton, ID_WIZBACK},
        {QWizard::NextButton, ID_WIZNEXT},
        {QWizard::FinishButton, ID_WIZFINISH},
        {QWizard::CancelButton, IDCANCEL_BUTTON}};
    for (const auto& [which, id] : buttons) {
        setButtonText(which,
                      QString::fromStdString(LoadDialogText(kSheetButtons, id, m_strLanguage)));
    }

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

    CFileVersionInfo version;
    if (version.LoadFromModule()) {
        setWindowTitle(text(IDS_CAPTION) + QStringLiteral(" V") +
                       QString::fromStdString(version.FileVersionString()));
    }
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
    if (currentId() != kConnectPage || m_bDiscovering || m_bQuitPosted) {
        return;
    }
    if (VersionToFlash().empty()) {
        m_bDiscovering = true;
        const bool found = DiscoverFirmwareFiles();
        m_bDiscovering = false;
        if (!found) {
            m_bQuitPosted = true;
            QMetaObject::invokeMethod(
                this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
            return;
        }
    }
    SetWizardButtonStates(false, m_pageConnect->HasPorts(), true);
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
            ResetButtons();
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

void CUpdaterPropertySheet::StartConnect() {
    SetConnectionType(m_pageConnect->m_nConnectionType);
    SetSerialPort(m_pageConnect->m_nSerialPort);
    SetWizardButtonStates(false, false, false);
    m_bWorkerRunning = true;
    UpdateController::StartConnect();
}

void CUpdaterPropertySheet::PrepareUpdatePage() {
    // Started from the firmware, the device first restarts into its boot loader.
    m_pageUpdate->ShowStart(QString::fromStdString(UpdateStartText(Bios(), m_strLanguage)),
                            !Bios());
}

void CUpdaterPropertySheet::StartUpdate() {
    SetConnectionType(m_pageConnect->m_nConnectionType);
    SetSerialPort(m_pageConnect->m_nSerialPort);
    SetWizardButtonStates(false, false, false);
    m_bWorkerRunning = true;
    m_history.Begin(*this);
    UpdateController::StartUpdate();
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
    DefaultButtonLayout();
    setButtonText(QWizard::BackButton, m_strSavedBackText);
    button(QWizard::CancelButton)->show();
    restart();
}

void CUpdaterPropertySheet::OnConnectStarted(int statusTextId) {
    m_pageInfo->ShowDetecting(QString::fromStdString(DeviceText(statusTextId, m_strLanguage)));
}

void CUpdaterPropertySheet::OnConnectDone(ConnectOutcome outcome) {
    const bool next = ShowConnectOutcome(outcome, PortOpenResult());
    SetWizardButtonStates(true, next, true);
    repaint();
    WorkerEnded();
}

bool CUpdaterPropertySheet::ShowConnectOutcome(ConnectOutcome outcome,
                                               const SerialOpenResult& openResult) {
    const ConnectText text = ConnectOutcomeText(outcome, SerialPort(), BaudRate(), m_strLanguage);
    bool next = false;
    switch (outcome) {
        case CONNECT_FAILED:
        case CONNECT_BIOS:
        case CONNECT_FIRMWARE: {
            std::string detail = text.detail;
            if (outcome == CONNECT_FAILED) {
                // Why the port could not be opened (in use by another program, no
                // permission), or that it opened and nothing answered.
                std::string why = PortOpenFailureText(SerialPort(), openResult, m_strLanguage,
                                                      DeviceLockName());
                if (why.empty()) {
                    why = NoAnswerText(SerialPort(), m_strLanguage);
                }
                if (!why.empty()) {
                    detail += "\n" + why;
                }
            }
            m_pageInfo->ShowOutcome(QString::fromStdString(text.status),
                                    QString::fromStdString(detail), text.failed);
            next = outcome != CONNECT_FAILED;
            break;
        }
        default:
            break;
    }
    if (text.showVersions) {
        m_pageInfo->ShowVersions(QString::fromStdString(CurrentVersion()),
                                 QString::fromStdString(VersionToFlash()));
    }
    return next;
}

void CUpdaterPropertySheet::OnSetStatusText(int stringId) {
    std::string text;
    if (LoadResString(stringId, m_strLanguage, text)) {
        m_pageUpdate->ShowStatus(QString::fromStdString(ReplaceDeviceWord(text)));
    }
    // The waits for the device's restarts count no blocks.
    m_pageUpdate->ShowBusy(stringId == IDS_CONNECTING_BIOS || stringId == IDS_FINALIZING);
}

void CUpdaterPropertySheet::OnPartStep(PartStep step) {
    m_pageUpdate->ShowPartStep(step, !DspFirmwarePath().empty());
}

void CUpdaterPropertySheet::OnProgressRange(int blocks) {
    m_pageUpdate->SetProgressRange(blocks);
}

void CUpdaterPropertySheet::OnProgressStep() {
    m_pageUpdate->StepProgress();
}

void CUpdaterPropertySheet::OnUpdateDone(UpdateResult result, UECP_IO_Error blockError) {
    const int historyError = m_history.Finish(*this, result);
    if (historyError != 0) {
        m_pageUpdate->ShowLogProblem(QString::fromStdString(
            HistoryProblemText(m_history.HistoryPath(), historyError, m_strLanguage)));
    }
    ShowUpdateOutcome(result, blockError, LastUpdateDetail(), StageReached());

    // "<< Start" takes the place of Finish, Finish the place of Cancel.
    m_strSavedBackText = buttonText(QWizard::BackButton);
    setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::FinishButton});
    SetFinishText(QString::fromStdString(LoadResString(IDS_FINISH, m_strLanguage)));
    setButtonText(QWizard::BackButton,
                  QString::fromStdString(LoadResString(IDS_BACK_TO_START, m_strLanguage)));
    button(QWizard::CancelButton)->hide();
    button(QWizard::BackButton)->show();
    button(QWizard::BackButton)->setEnabled(true);
    repaint();
    WorkerEnded();
}

void CUpdaterPropertySheet::ShowUpdateOutcome(UpdateResult result, UECP_IO_Error blockError,
                                              const UpdateDetail& found, DeviceStage stage) {
    const UpdateDoneText text = UpdateOutcomeText(result, blockError, m_strLanguage, found);
    std::string detail = text.detail;
    if (found.portLost) {
        detail += "\n" + PortWentAwayText(SerialPort(), m_strLanguage);
    }
    const std::string hint = BiosWaitHint(result, stage, m_strLanguage);
    if (!hint.empty()) {
        detail += "\n" + hint;
    }
    const std::string logPathLine =
        LogFileWritten()
            ? FormatText(LoadResString(IDS_LOG_FILE_AT, m_strLanguage), {LogFilePath()})
            : std::string();
    m_pageUpdate->ShowResult(QString::fromStdString(text.status), text.failed,
                             QString::fromStdString(CurrentVersion()),
                             QString::fromStdString(detail), QString::fromStdString(logPathLine));
}

void CUpdaterPropertySheet::OnLogProblem(const std::string& path, int systemError) {
    const QString text = QString::fromStdString(LogProblemText(path, systemError, m_strLanguage));
    if (currentId() == kUpdatePage) {
        m_pageUpdate->ShowLogProblem(text);
    } else {
        m_pageInfo->ShowLogProblem(text);
    }
}

void CUpdaterPropertySheet::WorkerEnded() {
    m_bWorkerRunning = false;
    if (m_bCloseRequested) {
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
    }
}

bool CUpdaterPropertySheet::UpdateRunning() const {
    return m_bWorkerRunning && currentId() == kUpdatePage;
}

void CUpdaterPropertySheet::reject() {
    // The Update page cannot be left while its worker runs: Escape does nothing
    // then, so that the result is seen when the update ends.
    if (UpdateRunning()) {
        return;
    }
    // A connection check talks to the device until its final notification; the
    // wizard closes once that has arrived, never under a running worker.
    if (m_bWorkerRunning) {
        m_bCloseRequested = true;
        return;
    }
    CWizard97PropertySheet::reject();
}

void CUpdaterPropertySheet::closeEvent(QCloseEvent* event) {
    if (UpdateRunning()) {
        event->ignore();
        return;
    }
    if (m_bWorkerRunning) {
        m_bCloseRequested = true;
        event->ignore();
        return;
    }
    CWizard97PropertySheet::closeEvent(event);
}
