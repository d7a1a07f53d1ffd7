/*
 * Keeps the wizard's state apart from any toolkit: page views by control id, the buttons view, the
 * chosen and used serial ports, and the flags that decide idle work and closing. Faces report
 * events such as a page activated, a connect started or done, status texts, part and progress
 * steps or an update done; each method updates the stored views, and the face then redraws from
 * them. ConnectFactsOf and UpdateFactsOf gather the controller's results into plain facts, so the
 * same methods also run from table rows with made-up facts. All texts come from the resources in
 * the language the constructor got.
 */
#include "app/flow/wizard_flow.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/utf8_path.h"
#include "resources/ui_strings.h"
#include "update/display_text.h"
#include "update/update_controller.h"

namespace {

// The device a port-map link led to when the port was opened, which says more
// than the link; the path itself where it leads nowhere (a remote line, a
// Windows device name).
std::string DeviceOpened(const std::string& path) {
    // canonical resolves a link such as a port-map entry to the real device; on any error, as for
    // a remote line, the path comes back as given.
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(PathFromUtf8(path), error);
    return error ? path : Utf8FromPath(device);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    // Splits at each newline; text without one gives a single line, and a trailing newline gives a
    // final empty line.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // No separator is added while the text is still empty, so leading empty lines vanish: {"",
        // "a"} joins to "a".
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// Words for a port that is present but cannot be opened now.
int PortAccessHintId(SerialOpenStatus status) {
    // Only a port that exists but is busy or forbidden gets words; any other status gives 0 and no
    // suffix.
    const bool present =
        status == SerialOpenStatus::kNoPermission || status == SerialOpenStatus::kInUse;
    return present ? PortOpenReasonId(status) : 0;
}

}  // namespace

ConnectFacts ConnectFactsOf(UpdateController& controller) {
    ConnectFacts facts;
    facts.serialPort = controller.SerialPort();
    facts.baudRate = controller.BaudRate();
    facts.currentVersion = controller.CurrentVersion();
    facts.versionToFlash = controller.VersionToFlash();
    facts.openResult = controller.PortOpenResult();
    facts.lockName = controller.DeviceLockName();
    const SerialOpenResult& opened = controller.Handler().LastOpenResult();
    // Only a successful open with a known path yields an opened device; otherwise no "COMn (path)"
    // text is built later.
    if (opened.Ok() && !opened.devicePath.empty()) {
        facts.openedDevice = DeviceOpened(opened.devicePath);
    }
    return facts;
}

UpdateFacts UpdateFactsOf(UpdateController& controller, UpdateResult result,
                          UECP_IO_Error blockError) {
    UpdateFacts facts;
    facts.result = result;
    facts.blockError = blockError;
    facts.found = controller.LastUpdateDetail();
    facts.stage = controller.StageReached();
    facts.currentVersion = controller.CurrentVersion();
    // An empty log path later hides the log button and path, so it is filled only when the log was
    // written.
    if (controller.LogFileWritten()) {
        facts.logPath = controller.LogFilePath();
    }
    return facts;
}

WizardFlow::WizardFlow(std::string language) : m_strLanguage(std::move(language)) {
    const auto dialogText = [this](int dialog, int control) {
        return LoadDialogText(dialog, control, m_strLanguage);
    };
    // -1 is among the Connect page ids because Draw reads it for the port label, and PageView's
    // const lookup would throw without it.
    for (int id : {1002, -1, 1004, 1007, 1008}) {
        m_pages[kConnectPage][id].text = dialogText(IDD_CONNECT_PAGE, id);
    }
    PageView& info = m_pages[kInfoPage];
    info[kInfoStatus].text = dialogText(IDD_INFO_PAGE, kInfoStatus);
    info[kInfoDetail] = {};
    for (int id : {kInfoLabelCurrent, kInfoLabelNew, kInfoInstructions}) {
        info[id].text = dialogText(IDD_INFO_PAGE, id);
    }
    info[kInfoCurrent] = {};
    info[kInfoNew] = {};
    // The log-problem text starts hidden and red; LogProblem only sets its text and shows it.
    info[IDC_LOG_PROBLEM] = {"", TextColour::kRed, false, false};

    PageView& update = m_pages[kUpdatePage];
    for (int id : {kUpdateStatus, kPhaseCoder, kPhaseSamples, kPhaseDsp, kLabelVersion, kShowLog}) {
        update[id].text = dialogText(IDD_UPDATE_PAGE, id);
    }
    // Controls whose text comes from events start empty but present, so lookups by id find them.
    for (int id : {kUpdateDetail, kProgress, kVersion, IDC_LOG_PATH, IDC_BUSY, IDC_PROGRESS_TEXT}) {
        update[id] = {};
    }
    update[IDC_LOG_PROBLEM] = {"", TextColour::kRed, false, false};

    m_buttons.backText = dialogText(kSheetButtons, ID_WIZBACK);
    m_buttons.nextText = dialogText(kSheetButtons, ID_WIZNEXT);
    m_buttons.finishText = dialogText(kSheetButtons, ID_WIZFINISH);
    m_buttons.cancelText = dialogText(kSheetButtons, IDCANCEL_BUTTON);
}

std::string WizardFlow::Caption(const std::optional<std::string>& fileVersion) const {
    const std::string caption = LoadResString(IDS_CAPTION, m_strLanguage);
    // With a file version, e.g. "2.1", the caption ends in " V2.1".
    return fileVersion ? caption + " V" + *fileVersion : caption;
}

std::string WizardFlow::HeaderTitle() const {
    return LoadResString(IDS_HEADER_TITLE, m_strLanguage);
}

std::string WizardFlow::Subtitle(WizardPageIndex page) const {
    const int ids[] = {IDS_SUBTITLE_CONNECT, IDS_SUBTITLE_INFO, IDS_SUBTITLE_UPDATE};
    // Indexed by the page's enum value, so page must be one of the three pages.
    return LoadResString(ids[page], m_strLanguage);
}

void WizardFlow::SetButtons(bool back, bool next, bool cancel) {
    m_buttons.backEnabled = back;
    m_buttons.nextEnabled = next;
    m_buttons.cancelEnabled = cancel;
}

// ---- The sheet ------------------------------------------------------------------

IdleAction WizardFlow::Idle(WizardPageIndex current, bool versionToFlashKnown) {
    // Discovery asks its questions in message boxes, whose own loops go idle too.
    if (current != kConnectPage || m_bDiscovering || m_bQuitting) {
        return IdleAction::kNothing;
    }
    // Firmware discovery is asked for once: the flag holds off all idle work until DiscoveryDone,
    // and after a discovery that found nothing m_bQuitting keeps every later idle call doing
    // nothing.
    if (!versionToFlashKnown) {
        m_bDiscovering = true;
        return IdleAction::kDiscoverFirmware;
    }
    // Once the version to flash is known, every idle call on the Connect page asks for a port
    // check.
    return IdleAction::kCheckPorts;
}

void WizardFlow::DiscoveryDone(bool found) {
    m_bDiscovering = false;
    m_bQuitting = !found;
}

bool WizardFlow::WorkerEnded() {
    m_bWorkerRunning = false;
    // True when a close was put off while the worker ran, so the face can close now.
    return m_bCloseRequested;
}

CloseAnswer WizardFlow::CloseRequested(WizardPageIndex current) {
    // The Update page cannot be left while its worker runs, so that the result
    // is seen when the update ends.
    if (m_bWorkerRunning && current == kUpdatePage) {
        return CloseAnswer::kStay;
    }
    // A connection check talks to the device until its final notification; the
    // wizard closes once that has arrived, never under a running worker.
    if (m_bWorkerRunning) {
        m_bCloseRequested = true;
        return CloseAnswer::kCloseWhenWorkerEnds;
    }
    return CloseAnswer::kClose;
}

// ---- Connect page -----------------------------------------------------------

std::vector<PortEntry> WizardFlow::PortList(const std::vector<SerialPortInfo>& ports) const {
    std::vector<PortEntry> entries;
    for (const SerialPortInfo& port : ports) {
        // Ports outside 1 to kMaxListedComPort are left out; e.g. COM3 on /dev/ttyUSB0 while in
        // use reads "COM3 (/dev/ttyUSB0): " and the reason.
        if (port.portNumber < 1 || port.portNumber > kMaxListedComPort) {
            continue;
        }
        std::string text = "COM" + std::to_string(port.portNumber) + " (" + port.resolvedPath + ")";
        const int hint = PortAccessHintId(port.access.status);
        if (hint != 0) {
            text += ": " + LoadResString(hint, m_strLanguage);
        }
        entries.push_back(PortEntry{text, port.portNumber});
    }
    // stable_sort keeps the probe's order among entries with the same number.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return a.portNumber < b.portNumber;
    });
    return entries;
}

void WizardFlow::ConnectPageActivated(const std::string& tcpAddress, int tcpPort, int storedPort) {
    m_nChosenPort = storedPort;
    m_connectOptions = ConnectOptionsView{};
    m_connectOptions.tcpAddressText = tcpAddress;
    // A stored TCP port of 0 gives empty text, which Draw leaves unshown.
    m_connectOptions.tcpPortText = tcpPort != 0 ? std::to_string(tcpPort) : std::string();
    m_buttons.endArrangement = false;
    // Back text and default button are put back in case the page is reached after an update's end
    // arrangement.
    m_buttons.backText = LoadDialogText(kSheetButtons, ID_WIZBACK, m_strLanguage);
    m_buttons.defaultButton = WizardButton::kNext;
    // Next starts enabled; PortListChecked then narrows it to whether any port is listed.
    SetButtons(false, true, true);
}

void WizardFlow::PortListChecked(bool hasPorts) {
    SetButtons(false, hasPorts, true);
}

int WizardFlow::ConnectPageLeft(std::optional<int> selectedPort) {
    // With nothing selected the port becomes -1, and the same number goes back to the page to
    // store.
    m_nSerialPort = selectedPort.value_or(-1);
    return m_nSerialPort;
}

// ---- Info page ----------------------------------------------------------------

void WizardFlow::InfoPageActivated() {
    PageView& info = m_pages[kInfoPage];
    // Each activation resets the page: status black and plain, no detail, versions and log problem
    // hidden.
    info[kInfoStatus].colour = TextColour::kBlack;
    info[kInfoStatus].bold = false;
    info[kInfoDetail].text.clear();
    for (int id : {kInfoLabelCurrent, kInfoLabelNew, kInfoInstructions, kInfoCurrent, kInfoNew,
                   IDC_LOG_PROBLEM}) {
        info[id].visible = false;
    }
    info[kInfoCurrent].bold = true;
    info[kInfoNew].bold = true;
    // The page asks for Back alone; the check that it starts disables all three
    // until its outcome arrives.
    SetButtons(false, false, false);
}

void WizardFlow::ConnectStarted(int statusTextId) {
    m_pages[kInfoPage][kInfoStatus].text = DeviceText(statusTextId, m_strLanguage);
}

bool WizardFlow::ConnectDone(ConnectOutcome outcome, const ConnectFacts& facts) {
    PageView& info = m_pages[kInfoPage];
    const ConnectText text =
        ConnectOutcomeText(outcome, facts.serialPort, facts.baudRate, m_strLanguage);
    bool next = false;
    // Cleared on every outcome, so a port text from an earlier connection never describes this
    // one.
    m_strOpenedPort.clear();
    switch (outcome) {
        case CONNECT_FAILED:
        case CONNECT_BIOS:
        case CONNECT_FIRMWARE: {
            std::string detail = text.detail;
            if (outcome == CONNECT_FAILED) {
                // Why the port could not be opened (in use by another program, no
                // permission), or that it opened and nothing answered.
                std::string why = PortOpenFailureText(facts.serialPort, facts.openResult,
                                                      m_strLanguage, facts.lockName);
                // An empty open-failure text falls back to the text for a device that did not
                // answer.
                if (why.empty()) {
                    why = NoAnswerText(facts.serialPort, m_strLanguage);
                }
                if (!why.empty()) {
                    detail += "\n" + why;
                }
            } else if (!facts.openedDevice.empty()) {
                m_strOpenedPort =
                    "COM" + std::to_string(facts.serialPort) + " (" + facts.openedDevice + ")";
            }
            info[kInfoStatus].text = text.status;
            info[kInfoStatus].colour = text.failed ? TextColour::kRed : TextColour::kBlack;
            info[kInfoStatus].bold = text.failed;
            info[kInfoDetail].text = detail;
            info[kInfoDetail].visible = true;
            // Next only after the BIOS or firmware outcome; any other outcome leaves status and
            // detail as they were.
            next = outcome != CONNECT_FAILED;
            break;
        }
        default:
            break;
    }
    // The version fields show only when the outcome text asks for them; activation hid them.
    if (text.showVersions) {
        info[kInfoCurrent].text = facts.currentVersion;
        info[kInfoNew].text = facts.versionToFlash;
        for (int id :
             {kInfoLabelCurrent, kInfoLabelNew, kInfoInstructions, kInfoCurrent, kInfoNew}) {
            info[id].visible = true;
        }
    }
    // Back and Cancel come back after any outcome.
    SetButtons(true, next, true);
    return next;
}

void WizardFlow::LogProblem(WizardPageIndex page, const std::string& text) {
    ControlView& problem = m_pages[page][IDC_LOG_PROBLEM];
    problem.text = text;
    problem.visible = true;
}

// ---- Update page --------------------------------------------------------------

void WizardFlow::UpdatePageActivated(bool bios, bool withDsp) {
    PageView& update = m_pages[kUpdatePage];
    // Kept for PartStep, which shows the samples line only when a DSP part follows.
    m_bWithDsp = withDsp;
    update[kUpdateStatus] = {"", TextColour::kBlack, false, true};
    update[kUpdateDetail].text.clear();
    update[kUpdateDetail].visible = false;
    update[kPhaseCoder].visible = false;
    update[kPhaseCoder].colour = TextColour::kBlack;
    for (int id : {kPhaseSamples, kPhaseDsp}) {
        update[id].visible = false;
        update[id].colour = TextColour::kGrey;
    }
    // The position is reset, but the maximum stays until ProgressRange sets it.
    m_progress.position = 0;
    for (int id : {kProgress, kLabelVersion, kVersion, kShowLog, IDC_LOG_PATH, IDC_LOG_PROBLEM,
                   IDC_PROGRESS_TEXT}) {
        update[id].visible = false;
    }
    update[kVersion].bold = true;
    // No DSP samples: the DSP firmware is the second part flashed.
    update[kPhaseSamples].text = DspPartLabel(update[kPhaseDsp].text);
    update[kUpdateStatus].text = UpdateStartText(bios, m_strLanguage);
    // Started from the firmware, the device first restarts into its boot loader.
    update[IDC_BUSY].visible = !bios;
    SetButtons(false, false, false);
}

void WizardFlow::StatusText(int stringId) {
    PageView& update = m_pages[kUpdatePage];
    std::string text;
    // An unknown string id keeps the previous status text, while the busy bar is still set from
    // the id.
    if (LoadResString(stringId, m_strLanguage, text)) {
        update[kUpdateStatus].text = ReplaceDeviceWord(text);
    }
    // The waits for the device's restarts count no blocks.
    update[IDC_BUSY].visible = stringId == IDS_CONNECTING_BIOS || stringId == IDS_FINALIZING;
}

void WizardFlow::PartStep(::PartStep step) {
    PageView& update = m_pages[kUpdatePage];
    switch (step) {
        case PART_STEP_FIRMWARE:
            update[kPhaseCoder].text = ReplaceDeviceWord(update[kPhaseCoder].text);
            update[kPhaseCoder].visible = true;
            update[kPhaseSamples].visible = m_bWithDsp;
            update[kProgress].visible = true;
            update[IDC_PROGRESS_TEXT].visible = true;
            break;
        // The DSP part greys the firmware line and turns the samples line black, which carries the
        // DSP label set at activation.
        case PART_STEP_DSP:
            update[kPhaseCoder].colour = TextColour::kGrey;
            update[kPhaseSamples].colour = TextColour::kBlack;
            break;
        case PART_STEP_DONE:
            for (int id : {kPhaseCoder, kPhaseSamples, kPhaseDsp, kProgress, IDC_PROGRESS_TEXT}) {
                update[id].visible = false;
            }
            break;
        case PART_STEP_SAMPLES:
            break;
    }
}

void WizardFlow::ProgressRange(int blocks, uint32_t nowMs) {
    // The bar's range is 16 bits wide: a larger count keeps its low 16 bits.
    m_progress.maximum = blocks & 0xFFFF;
    // E.g. 70000 blocks gives a maximum of 4464, while the text beside the bar still counts all
    // 70000.
    m_progress.position = 0;
    m_transfer.Begin(blocks, nowMs);
    ShowTransferText();
}

void WizardFlow::ProgressStep(uint32_t nowMs) {
    // A step at the maximum starts the bar again from 0; with maximum 40 the 41st step empties it.
    m_progress.position = m_progress.position >= m_progress.maximum ? 0 : m_progress.position + 1;
    m_transfer.Step(nowMs);
    ShowTransferText();
}

void WizardFlow::ShowTransferText() {
    m_pages[kUpdatePage][IDC_PROGRESS_TEXT].text = m_transfer.Text(m_strLanguage);
}

std::string WizardFlow::UpdateFailureDetail(const UpdateFacts& facts) const {
    const UpdateDoneText text =
        UpdateOutcomeText(facts.result, facts.blockError, m_strLanguage, facts.found);
    // The outcome's detail is edited line by line: the line-lost text may be dropped, then a port
    // or remote line and a boot-loader hint may be appended.
    std::vector<std::string> lines = Lines(text.detail);
    const bool remoteLost = !facts.found.remoteLineLost.empty();
    // A line that was lost is said once, by the line below that names it: the
    // block's own error would only say "went away" without saying what.
    if (facts.blockError == IDS_ERR_LINE_LOST && (facts.found.portLost || remoteLost)) {
        // Only the first identical line is removed; the match is on the error text itself.
        const auto said = std::find(lines.begin(), lines.end(), GetErrorText(IDS_ERR_LINE_LOST));
        if (said != lines.end()) {
            lines.erase(said);
        }
    }
    // A remote line's own line says what to check; nothing is plugged in there.
    if (remoteLost) {
        lines.push_back(facts.found.remoteLineLost + ": " +
                        LoadResString(IDS_PORT_REMOTE_LOST, m_strLanguage));
    } else if (facts.found.portLost) {
        const std::string port =
            m_strOpenedPort.empty() ? "COM" + std::to_string(m_nSerialPort) : m_strOpenedPort;
        lines.push_back(FormatText(LoadResString(IDS_PORT_WENT_AWAY, m_strLanguage), {port}) + " " +
                        LoadResString(IDS_PORT_WENT_AWAY_ADVICE, m_strLanguage));
    }
    const std::string hint = BiosWaitHint(facts.result, facts.stage, m_strLanguage);
    if (!hint.empty()) {
        lines.push_back(hint);
    }
    return JoinLines(lines);
}

void WizardFlow::UpdateDone(const UpdateFacts& facts) {
    PageView& update = m_pages[kUpdatePage];
    const UpdateDoneText text =
        UpdateOutcomeText(facts.result, facts.blockError, m_strLanguage, facts.found);
    update[IDC_BUSY].visible = false;
    update[kUpdateStatus].text = text.status;
    update[kUpdateStatus].bold = text.failed;
    update[kUpdateStatus].colour = text.failed ? TextColour::kRed : TextColour::kBlack;
    if (text.failed) {
        update[kUpdateDetail].text = UpdateFailureDetail(facts);
        update[kUpdateDetail].visible = true;
        // A log that was never written is not offered.
        const bool log = !facts.logPath.empty();
        update[kShowLog].visible = log;
        update[IDC_LOG_PATH].text =
            log ? FormatText(LoadResString(IDS_LOG_FILE_AT, m_strLanguage), {facts.logPath})
                : std::string();
        update[IDC_LOG_PATH].visible = log;
    } else {
        // Success shows the version now on the device instead of the failure controls.
        update[kVersion].text = facts.currentVersion;
        update[kLabelVersion].visible = true;
        update[kVersion].visible = true;
    }

    // "<< Start" takes the place of Finish, Finish the place of Cancel.
    m_buttons.endArrangement = true;
    m_buttons.backText = LoadResString(IDS_BACK_TO_START, m_strLanguage);
    m_buttons.finishText = LoadResString(IDS_FINISH, m_strLanguage);
    m_buttons.defaultButton = WizardButton::kFinish;
    // Of the three flags only Back, now reading "<< Start", is enabled.
    SetButtons(true, false, false);
}

void WizardFlow::Restart() {
    // Undoes only the end arrangement's text and default; the enabled buttons stay as UpdateDone
    // left them until a page activation sets them.
    m_buttons.endArrangement = false;
    m_buttons.backText = LoadDialogText(kSheetButtons, ID_WIZBACK, m_strLanguage);
    m_buttons.defaultButton = WizardButton::kNext;
}

Rgb RgbOf(TextColour colour, Rgb buttonText) {
    switch (colour) {
        case TextColour::kBlack:
            return {0, 0, 0};
        case TextColour::kGrey:
            return {128, 128, 128};
        case TextColour::kRed:
            return {255, 0, 0};
        case TextColour::kButtonText:
            break;
    }
    // kButtonText, and any value the switch does not return for, yields the face's own button-text
    // colour.
    return buttonText;
}
