/*
 * Joins the Qt wizard window to the shared WizardSheet controller. The constructor builds the
 * three pages, points them back at the sheet and draws the flow. The sheet's slots then route page
 * changes, Back, closing and the idle timer into the controller. Each page's OnSetActive calls
 * back StartConnect or StartUpdate. The controller asks for message boxes, repaints and the end of
 * the wizard through the overrides here. DrawPages and DrawButtons copy the flow's views onto the
 * widgets, changing only what differs.
 */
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

// The program and its version, as the update history names it.
std::string ProgramRecordName() {
    CFileVersionInfo version;
    // Falls back to the bare name when the module carries no version.
    return version.LoadFromModule() ? "TarvikUpdater " + version.FileVersionString()
                                    : std::string("TarvikUpdater");
}

}  // namespace

CUpdaterPropertySheet::CUpdaterPropertySheet()
    : WizardSheet(Dispatcher(), SystemLanguageCode(), ProgramRecordName()),
      m_qtTranslation(Language()),
      m_pageConnect(new CConnectPropertyPage),
      m_pageInfo(new CInfoPropertyPage),
      m_pageUpdate(new CUpdatePropertyPage) {
    CFileVersionInfo version;
    setWindowTitle(QString::fromStdString(Flow().Caption(
        version.LoadFromModule() ? std::optional<std::string>(version.FileVersionString())
                                 : std::nullopt)));
    // Every page gets the same header title and its own subtitle from the flow.
    const std::pair<QWizardPage*, WizardPageIndex> pages[] = {
        {m_pageConnect, kConnectPage}, {m_pageInfo, kInfoPage}, {m_pageUpdate, kUpdatePage}};
    for (const auto& [page, index] : pages) {
        page->setTitle(QString::fromStdString(Flow().HeaderTitle()));
        page->setSubTitle(QString::fromStdString(Flow().Subtitle(index)));
    }
    setPage(kConnectPage, m_pageConnect);
    setPage(kInfoPage, m_pageInfo);
    setPage(kUpdatePage, m_pageUpdate);
    // The pages reach the sheet through these pointers in their handlers and button slots.
    m_pageConnect->m_pSheet = this;
    m_pageInfo->m_pSheet = this;
    m_pageUpdate->m_pSheet = this;
    LoadHeaderBitmap();
    DrawPages();
    DrawButtons();

    // Back is ours: at the end of an update it turns into "<< Start".
    QObject::disconnect(button(QWizard::BackButton), nullptr, this, nullptr);
    // QWizard's own Back handling is cut first, so a click reaches only OnBackClicked, which
    // chooses between back() and a restart.
    connect(button(QWizard::BackButton), &QAbstractButton::clicked, this,
            &CUpdaterPropertySheet::OnBackClicked);
    // Every change of current page, whether forward, back or restart, arrives in OnPageActivated.
    connect(this, &QWizard::currentIdChanged, this, &CUpdaterPropertySheet::OnPageActivated);

    // The idle processing of the first page: a zero-interval timer runs once the
    // event loop has handled what is pending.
    m_timerKickIdle.setSingleShot(true);
    // start() restarts the same pending single-shot timer, so several kicks before the loop runs
    // still give one RunIdle.
    m_timerKickIdle.setInterval(0);
    connect(&m_timerKickIdle, &QTimer::timeout, this, &CUpdaterPropertySheet::OnKickIdle);

    StringManager::Instance().LoadFromResource();
    StringManager::Instance().SetLanguage(Language().c_str());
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
    // The first idle pass waits until the window is shown.
    KickIdle();
}

void CUpdaterPropertySheet::OnKickIdle() {
    RunIdle();
}

WizardPageIndex CUpdaterPropertySheet::ActivePage() const {
    // Page ids equal the WizardPageIndex values given to setPage.
    return static_cast<WizardPageIndex>(currentId());
}

bool CUpdaterPropertySheet::PortListHasEntries() const {
    return m_pageConnect->HasPorts();
}

void CUpdaterPropertySheet::EndWizard() {
    // Queued so that done() runs after the caller returns, not inside a controller call still on
    // the stack.
    QMetaObject::invokeMethod(
        this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
}

void CUpdaterPropertySheet::ShowFirmwareNotFound(int stringId) {
    QMessageBox::critical(this, windowTitle(),
                          QString::fromStdString(LoadResString(stringId, Language())));
}

bool CUpdaterPropertySheet::ConfirmWithoutDspFirmware(int stringId) {
    // True only when the user picks OK.
    return QMessageBox::question(
               this, windowTitle(), QString::fromStdString(LoadResString(stringId, Language())),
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
    // On the Update page, Back means "<< Start" and returns to the first page. Elsewhere it is the
    // ordinary step back.
    if (currentId() == kUpdatePage) {
        m_pageUpdate->OnWizardBack();
    } else {
        back();
    }
}

void CUpdaterPropertySheet::ConnectPageShown(const std::string& tcpAddress, int tcpPort,
                                             int storedPort) {
    // The page's TCP fields and stored port go into the flow before its controls are drawn.
    Flow().ConnectPageActivated(tcpAddress, tcpPort, storedPort);
    DrawConnectPage();
    DrawButtons();
}

void CUpdaterPropertySheet::InfoPageShown() {
    Flow().InfoPageActivated();
    DrawPages();
}

void CUpdaterPropertySheet::UpdatePageShown() {
    // The flow is told Bios() and whether DspFirmwarePath() is non-empty before the pages are
    // drawn.
    Flow().UpdatePageActivated(Bios(), !DspFirmwarePath().empty());
    DrawPages();
}

void CUpdaterPropertySheet::StartConnect() {
    BeginConnect(m_pageConnect->m_nConnectionType);
}

void CUpdaterPropertySheet::StartUpdate() {
    BeginUpdate(m_pageConnect->m_nConnectionType);
}

void CUpdaterPropertySheet::DrawPages() {
    DrawConnectPage();
    // Every page is drawn, shown or not, so switching pages never shows stale controls.
    m_pageInfo->Draw(Flow().Page(kInfoPage));
    m_pageUpdate->Draw(Flow().Page(kUpdatePage), Flow().Progress());
}

void CUpdaterPropertySheet::DrawConnectPage() {
    m_pageConnect->Draw(Flow().Page(kConnectPage), Flow().ConnectOptions());
}

void CUpdaterPropertySheet::DrawButtons() {
    const ButtonsView& buttons = Flow().Buttons();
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
    // The layout is rebuilt only when the end arrangement flips, and m_bEndButtonLayout remembers
    // which one is set.
    if (buttons.endArrangement != m_bEndButtonLayout) {
        m_bEndButtonLayout = buttons.endArrangement;
        if (buttons.endArrangement) {
            setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::FinishButton});
        } else {
            DefaultButtonLayout();
        }
    }
    // Visibility is set on every draw because QWizard itself shows and hides its buttons as pages
    // change.
    button(QWizard::BackButton)->setVisible(true);
    button(QWizard::NextButton)->setVisible(!buttons.endArrangement);
    button(QWizard::FinishButton)->setVisible(buttons.endArrangement);
    button(QWizard::CancelButton)->setVisible(!buttons.endArrangement);
    if (buttons.endArrangement) {
        // Finish is forced enabled in the end arrangement, since SetWizardButtonStates covers only
        // Back, Next and Cancel.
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

void CUpdaterPropertySheet::ShowLogFile() {
    const QString path = QString::fromStdString(LogFilePath());
    // The fallback box below appears only when the desktop could not open the log.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        return;
    }
    // No program is set up to show text files (a minimal system): say where
    // the log is, and offer its path for pasting elsewhere.
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    QString::fromStdString(
                        FormatText(LoadResString(IDS_NO_LOG_VIEWER, Language()), {LogFilePath()})),
                    QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy =
        box.addButton(QString::fromStdString(LoadResString(IDS_COPY_LOG_PATH, Language())),
                      QMessageBox::ActionRole);
    // The copy button would close the box; the user may want to read on.
    copy->disconnect();
    // The lambda holds its own copy of the path, so the path stays valid for as long as the box
    // lives.
    connect(copy, &QPushButton::clicked, &box,
            [path] { QGuiApplication::clipboard()->setText(path); });
    box.exec();
}

void CUpdaterPropertySheet::DefaultButtonLayout() {
    setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
                     QWizard::FinishButton, QWizard::CancelButton});
}

void CUpdaterPropertySheet::RestartWizard() {
    // The flow is reset and the buttons are redrawn before restart() returns to the first page,
    // which then reaches OnPageActivated.
    Flow().Restart();
    DrawButtons();
    restart();
}

void CUpdaterPropertySheet::reject() {
    // The flow decides per page whether Cancel or Escape may close the wizard; a refusal keeps it
    // open.
    if (Flow().CloseRequested(static_cast<WizardPageIndex>(currentId())) == CloseAnswer::kClose) {
        CWizard97PropertySheet::reject();
    }
}

void CUpdaterPropertySheet::closeEvent(QCloseEvent* event) {
    // The window's close box goes through the same question as Cancel.
    if (Flow().CloseRequested(static_cast<WizardPageIndex>(currentId())) != CloseAnswer::kClose) {
        event->ignore();
        return;
    }
    CWizard97PropertySheet::closeEvent(event);
}
