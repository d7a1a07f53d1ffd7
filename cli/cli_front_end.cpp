/*
 * Runs a command-line firmware update by extending the update controller. The main thread calls
 * Discover, then RefuseUnusableFiles and RunCheck, then either RunUpdate or LeaveAlreadyCurrent.
 * Each Run method starts work on the controller, pumps the dispatcher queue until a handler sets
 * its done flag, then joins the worker. Handlers print, under m_shownLock, either readable lines
 * or one JSON object per notification, and keep the result texts that ShowDeviceResult gathers at
 * the end. A progress bar is redrawn in place on stdout, and Emit ends that line before any other
 * text is printed. The history record is begun before an update and finished after it, or by
 * EndAtOnce when the run is cut short.
 */
#include "cli/cli_front_end.h"

#include <iostream>
#include <utility>
#include <vector>

#include "cli/cli_texts.h"
#include "platform/com_port_map.h"
#include "platform/monotonic_clock.h"
#include "platform/queue_dispatcher.h"
#include "resources/ui_strings.h"
#include "update/device_stage.h"
#include "update/display_text.h"
#include "update/firmware_version.h"
#include "update/json_line.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

// Drain blocks in slices of this many milliseconds and loops until its flag is set, so the slice
// only bounds how long one RunUntil call waits.
constexpr uint32_t kDrainSliceMs = 1000;
// Unforced redraws closer together than this are skipped. With steps every 30 ms, roughly every
// fourth step is drawn.
constexpr uint32_t kBarRedrawMs = 100;

// What to do after an update stopped at `stage`, in tarvik-cli's words.
int RerunHint(DeviceStage stage) {
    // How far the device got picks the advice. Firmware still running means nothing was flashed,
    // so the update is run again. A complete flash means the new version should be checked. Every
    // other stage needs a rerun to finish.
    switch (stage) {
        case DeviceStage::kFirmwareRunning:
            return IDS_CLI_RUN_AGAIN_TO_UPDATE;
        case DeviceStage::kFlashComplete:
            return IDS_CLI_CHECK_NEW_VERSION;
        default:
            return IDS_CLI_RUN_AGAIN_TO_FINISH;
    }
}

// Builds the start shared by the JSON notifications. A value of 0 is left out, so a
// CONNECT_STARTED line carries only its name before the fields its caller adds.
JsonLine NotificationLine(const char* name, int value) {
    JsonLine line;
    line.Add("notification", name);
    if (value != 0) {
        line.Add("value", value);
    }
    return line;
}

}  // namespace

// m_queue refers to the same dispatcher as the base class, so that Drain can pump it. The history
// recorder is named with the program's version.
CliFrontEnd::CliFrontEnd(QueueDispatcher& dispatcher, CliDisplayOptions options, FILE* out,
                         FILE* err)
    : UpdateController(dispatcher),
      m_queue(dispatcher),
      m_options(std::move(options)),
      m_pOut(out),
      m_pErr(err),
      m_history("tarvik-cli " TARVIK_VERSION) {}

// The worker thread is joined before this object's members are destroyed.
CliFrontEnd::~CliFrontEnd() {
    JoinWorker();
}

std::string CliFrontEnd::Text(int id) const {
    return LoadResString(id, m_options.language);
}

std::string CliFrontEnd::DialogText(int dialogId, int controlId) const {
    return LoadDialogText(dialogId, controlId, m_options.language);
}

// Every plain output line passes through here. A bar on screen is ended first, and the stream is
// flushed so that a program reading the output sees each line as soon as it is written.
void CliFrontEnd::Emit(const std::string& line) {
    EndBarLine();
    std::fprintf(m_pOut, "%s\n", line.c_str());
    std::fflush(m_pOut);
}

void CliFrontEnd::EndBarLine() {
    if (m_bBarShown) {
        std::fputc('\n', m_pOut);
        m_bBarShown = false;
    }
}

// The bar is drawn only in human mode on a terminal. It is one line, rewritten after a carriage
// return and cleared to its end by ESC[K. The unsigned subtraction still gives the elapsed time
// when the millisecond counter wraps around.
void CliFrontEnd::DrawBar(bool force) {
    if (!m_options.progressBar || m_options.json) {
        return;
    }
    const uint32_t now = MonotonicMilliseconds();
    if (!force && m_bBarShown && now - m_nLastDrawMs < kBarRedrawMs) {
        return;
    }
    m_nLastDrawMs = now;
    std::fprintf(m_pOut, "\r%s  (%d/%d)\x1b[K", m_bar.Text(now).c_str(), m_bar.Steps(),
                 m_bar.Range());
    std::fflush(m_pOut);
    m_bBarShown = true;
}

// done is read through a reference inside the predicate, so a handler that sets it during RunUntil
// ends the wait. The loop calls RunUntil again for as long as it returns false.
void CliFrontEnd::Drain(const bool& done) {
    while (!m_queue.RunUntil([&done] { return done; }, kDrainSliceMs)) {
    }
}

// After discovery, each kind of file (device image and DSP firmware) gets a note naming the file
// chosen when others were passed over. An empty text prints nothing.
bool CliFrontEnd::Discover() {
    if (!DiscoverFirmwareFiles()) {
        return false;
    }
    // The pairs hold references to the controller's own strings and vectors, so nothing is copied
    // for the loop.
    const std::pair<const std::string&, const std::vector<std::string>&> kinds[] = {
        {FirmwareImagePath(), OtherImageFiles()}, {DspFirmwarePath(), OtherDspFiles()}};
    for (const auto& [chosen, others] : kinds) {
        const std::string text = OtherFilesText(chosen, others, m_options.language);
        if (text.empty()) {
            continue;
        }
        if (m_options.json) {
            Emit(JsonLine()
                     .Add("notification", "OTHER_FILES")
                     .Add("file", chosen)
                     .Add("text", text)
                     .Text());
        } else {
            Emit(text);
        }
    }
    return true;
}

// The refusal details are not used here. Any result other than UPDATE_OK runs the update at once,
// and the log is opened first so that the refusal gets written to it.
UpdateResult CliFrontEnd::RefuseUnusableFiles() {
    FileCheck refusal;
    if (CheckFirmwareFiles(refusal) == UPDATE_OK) {
        return UPDATE_OK;
    }
    OpenLogFile();
    return RunUpdate();
}

// The flag is cleared before starting, because an earlier check would leave it true and Drain
// would return at once.
ConnectOutcome CliFrontEnd::RunCheck() {
    m_bConnectDone = false;
    StartConnect();
    Drain(m_bConnectDone);
    JoinWorker();
    return m_connectOutcome;
}

// Setup runs under the lock, before the worker starts: the done flag is cleared, the start text is
// shown, the log path is kept and the record is begun. An interruption therefore finds either no
// open record or one with its log path.
UpdateResult CliFrontEnd::RunUpdate() {
    {
        const std::lock_guard<std::mutex> guard(m_shownLock);
        m_bUpdateDone = false;
        const std::string start = UpdateStartText(Bios(), m_options.language);
        if (m_options.json) {
            Emit(JsonLine().Add("notification", "UPDATE_STARTED").Add("text", start).Text());
        } else {
            Emit(start);
        }
        m_strLogPath = LogFilePath();
        m_history.Begin(*this);
        m_bRecorded = true;
        m_bUpdateRan = true;
    }
    // The lock is not held here. Handlers run on this thread while Drain pumps the queue and take
    // m_shownLock themselves, so holding it would block them.
    StartUpdate();
    Drain(m_bUpdateDone);
    JoinWorker();
    // Finishing the record takes the lock again, because EndAtOnce on the interruption thread
    // finishes records too.
    const std::lock_guard<std::mutex> guard(m_shownLock);
    SayHistoryProblem(m_history.Finish(*this, m_updateResult));
    return m_updateResult;
}

// Every record that the history cannot take is said, with the reason: a log
// that could not be written says nothing about its history.
void CliFrontEnd::SayHistoryProblem(int historyError) {
    // Zero means the record was kept. Before an error goes to stderr, any bar line is ended and
    // stdout is flushed so that both streams appear in order.
    if (historyError == 0) {
        return;
    }
    EndBarLine();
    std::fflush(m_pOut);
    std::fprintf(
        m_pErr, "tarvik-cli: %s\n",
        HistoryProblemText(m_history.HistoryPath(), historyError, m_options.language).c_str());
    std::fflush(m_pErr);
}

// Runs on another thread, so all of it happens under the lock. With no open record, the streams
// are only flushed. If the update's end was already shown, only its record is finished. Otherwise
// the stage reached is logged and shown as UPDATE_INTERRUPTED, using the version from before the
// update, and the record is finished for that stage.
void CliFrontEnd::EndAtOnce() {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    if (m_history.Open()) {
        if (m_bUpdateDone) {
            // The end was said; only its record was still to come.
            SayHistoryProblem(m_history.Finish(*this, m_updateResult));
        } else {
            const DeviceStage stage = StageReached();
            WriteLog(InterruptedLogLine(stage));
            const bool logWritten = LogFileWritten();
            // The path that RunUpdate kept is passed on. An empty path tells ShowUpdateDone to
            // name no log.
            ShowUpdateDone(UPDATE_INTERRUPTED, IDS_ERR_OK, UpdateDetail{}, stage,
                           m_history.Entry().versionBefore, logWritten ? m_strLogPath : "");
            SayHistoryProblem(m_history.FinishAtOnce(stage));
            // In human mode the log path is printed as a last line. The JSON line already carries
            // it as logFile.
            if (!m_options.json && logWritten) {
                std::fprintf(m_pOut, "Log: %s\n", m_strLogPath.c_str());
            }
        }
    }
    EndBarLine();
    std::fflush(m_pOut);
    std::fflush(m_pErr);
}

// Only a running firmware counts. A device found in its boot loader is never reported as current,
// even when the versions match.
bool CliFrontEnd::RunsVersionToFlash() const {
    return m_connectOutcome == CONNECT_FIRMWARE &&
           SameFirmwareVersion(CurrentVersion(), VersionToFlash());
}

// The user sees the text in their language. The log gets the English text, and in both the current
// version replaces the single %s.
void CliFrontEnd::LeaveAlreadyCurrent() {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    m_bAlreadyCurrent = true;
    std::string text = CliTextOf(CliText::kAlreadyCurrent, m_options.language);
    text.replace(text.find("%s"), 2, CurrentVersion());
    m_strResultText = text;
    // The log is read by whoever supports the site, in English as its other lines.
    std::string logLine = CliTextOf(CliText::kAlreadyCurrent, "en");
    logLine.replace(logLine.find("%s"), 2, CurrentVersion());
    WriteLog(logLine);
    if (m_options.json) {
        Emit(JsonLine()
                 .Add("notification", "ALREADY_CURRENT")
                 .Add("text", text)
                 .Add("currentVersion", CurrentVersion())
                 .Add("versionToFlash", VersionToFlash())
                 .Text());
    } else {
        Emit(text);
    }
    // The record names the files the device was compared with, as read now.
    FileCheck refusal;
    FirmwareSnapshot image;
    FirmwareSnapshot dsp;
    CheckFirmwareFiles(refusal, &image, &dsp);
    m_history.Begin(*this);
    m_bRecorded = true;
    SayHistoryProblem(m_history.FinishAlreadyCurrent(*this, image, dsp));
}

void CliFrontEnd::ShowDeviceResult(int status, bool checkOnly) {
    if (!m_options.json) {
        return;
    }
    const std::lock_guard<std::mutex> guard(m_shownLock);
    // found covers both connect outcomes that reached a device, whether its firmware or its boot
    // loader was answering.
    const bool found = m_connectOutcome == CONNECT_FIRMWARE || m_connectOutcome == CONNECT_BIOS;
    const bool current = RunsVersionToFlash();
    JsonLine line;
    // changed is true when the update succeeded or stopped at any stage other than firmware
    // running, meaning something may have been written. The earlier version comes from the record
    // when one exists and otherwise from the check.
    line.Add("notification", "DEVICE_RESULT")
        .Add("port", PortName(SerialPort()))
        .Add("device", ComPortDevicePath(SerialPort()))
        .Add("exitStatus", status)
        .Add("changed", m_bUpdateRan && (m_updateResult == UPDATE_OK ||
                                         StageReached() != DeviceStage::kFirmwareRunning))
        .Add("current", current)
        .Add("versionBefore", m_bRecorded ? m_history.Entry().versionBefore : CurrentVersion())
        .Add("versionToFlash", VersionToFlash());
    std::string resultName;
    std::string deviceLeft;
    // With a record, the result and the state the device was left in come from it. Without one, a
    // device that was reached is CHECKED or NOT_UPDATED, and any other outcome is named by its
    // connect result with the state unknown.
    if (m_bRecorded) {
        const UpdateHistoryEntry& record = m_history.Entry();
        line.Add("versionAfter", record.versionAfter).Add("result", record.result);
        resultName = record.resultName;
        deviceLeft = record.deviceLeft;
    } else if (found) {
        resultName = checkOnly ? "CHECKED" : "NOT_UPDATED";
        deviceLeft = m_connectOutcome == CONNECT_BIOS ? "bios" : "firmware";
    } else {
        resultName = m_connectOutcome == CONNECT_NONE ? "NOT_CONNECTED"
                                                      : ConnectOutcomeName(m_connectOutcome);
        deviceLeft = "unknown";
    }
    line.Add("resultName", resultName)
        .Add("deviceLeft", deviceLeft)
        .Add("text", m_strResultText)
        .Add("deviceLeftText", m_strDeviceLeftText);
    if (LogFileWritten()) {
        line.Add("logFile", LogFilePath());
    }
    if (m_bRecorded) {
        line.Add("historyFile", m_history.HistoryPath());
        line.AddRaw("history", HistoryLine(m_history.Entry()));
    }
    Emit(line.Text());
}

void CliFrontEnd::ShowFirmwareNotFound(int stringId) {
    std::fprintf(m_pErr, "%s\n", Text(stringId).c_str());
}

// --yes consents without asking. When there is no terminal to ask, or in JSON mode, the question
// goes to stderr and is refused. When asked, only an answer starting with y or j in either case
// consents; an empty line or end of input means no.
bool CliFrontEnd::ConfirmWithoutDspFirmware(int stringId) {
    const std::string question = Text(stringId);
    if (m_options.assumeYes) {
        return true;
    }
    if (!m_options.canAsk || m_options.json) {
        std::fprintf(m_pErr, "%s\n(--yes: flash the device firmware only)\n", question.c_str());
        return false;
    }
    std::fprintf(m_pErr, "%s [y/N] ", question.c_str());
    std::fflush(m_pErr);
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() &&
           (answer[0] == 'y' || answer[0] == 'Y' || answer[0] == 'j' || answer[0] == 'J');
}

void CliFrontEnd::OnConnectStarted(int statusTextId) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    const std::string text = Text(statusTextId);
    if (m_options.json) {
        Emit(NotificationLine("CONNECT_STARTED", 0)
                 .Add("stringId", statusTextId)
                 .Add("text", text)
                 .Text());
    } else {
        Emit(text);
    }
}

// Keeps the outcome and sets the flag that RunCheck waits for. The result text joins the status,
// the detail and any port failure that is not empty, one per line. For example, status "A" with an
// empty detail and failure "B" gives "A\nB".
void CliFrontEnd::OnConnectDone(ConnectOutcome outcome) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    m_connectOutcome = outcome;
    m_bConnectDone = true;
    ConnectText text = ConnectOutcomeText(outcome, SerialPort(), BaudRate(), m_options.language);
    if (outcome == CONNECT_BIOS) {
        // The wizard's hint names its Next button.
        text.detail = Text(IDS_CLI_BIOS_RESTART_HINT);
    }
    const std::string portFailure =
        PortOpenFailureText(SerialPort(), PortOpenResult(), m_options.language, DeviceLockName());
    m_strResultText = text.status;
    for (const std::string& more : {text.detail, portFailure}) {
        if (!more.empty()) {
            m_strResultText += '\n' + more;
        }
    }
    if (m_options.json) {
        JsonLine line = NotificationLine("WM_CONNECT_DONE", WM_CONNECT_DONE);
        line.Add("outcome", outcome)
            .Add("outcomeName", ConnectOutcomeName(outcome))
            .Add("status", text.status)
            .Add("detail", text.detail)
            .Add("port", SerialPort())
            .Add("baudRate", BaudRate())
            .Add("bios", Bios())
            .Add("currentVersion", CurrentVersion())
            .Add("versionToFlash", VersionToFlash());
        if (LogFileWritten()) {
            line.Add("logFile", LogFilePath());
        }
        if (!portFailure.empty()) {
            line.Add("portError", SerialOpenStatusName(PortOpenResult().status))
                .Add("portErrorText", portFailure);
        }
        Emit(line.Text());
        return;
    }
    // An interrupted check prints nothing more in human mode; only an open bar line is ended.
    if (outcome == CONNECT_INTERRUPTED) {
        EndBarLine();
        return;
    }
    Emit(text.status);
    Emit(text.detail);
    if (!portFailure.empty()) {
        Emit(portFailure);
    }
    if (text.showVersions) {
        // Both version labels come from the info page dialog's texts, followed by the versions
        // themselves.
        Emit(DialogText(IDD_INFO_PAGE, 1008) + "  " + CurrentVersion());
        Emit(DialogText(IDD_INFO_PAGE, 1009) + " " + VersionToFlash());
    }
}

void CliFrontEnd::OnSetStatusText(int stringId) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    const std::string text = DeviceText(stringId, m_options.language);
    if (m_options.json) {
        Emit(NotificationLine("WM_SET_STATUS_TEXT", WM_SET_STATUS_TEXT)
                 .Add("stringId", stringId)
                 .Add("text", text)
                 .Text());
    } else {
        Emit(text);
    }
}

// In human mode, a bar that is shown when the DSP step arrives is filled to its end and
// force-drawn, so it finishes at full. The DONE step only ends the bar's line.
void CliFrontEnd::OnPartStep(PartStep step) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    std::string label;
    if (step == PART_STEP_FIRMWARE) {
        label = ReplaceDeviceWord(DialogText(IDD_UPDATE_PAGE, 1010));
    } else if (step == PART_STEP_DSP) {
        label = DspPartLabel(DialogText(IDD_UPDATE_PAGE, 1011));
    }
    if (m_options.json) {
        JsonLine line = NotificationLine("WM_PART_STEP", WM_PART_STEP);
        line.Add("step", step);
        if (!label.empty()) {
            line.Add("label", label);
        }
        Emit(line.Text());
        return;
    }
    if (step == PART_STEP_DSP || step == PART_STEP_DONE) {
        // The DSP part begins only after every block of the image was taken.
        if (m_bBarShown && step == PART_STEP_DSP) {
            m_bar.Finish();
            DrawBar(true);
        }
        EndBarLine();
    }
    if (!label.empty()) {
        Emit(label);
    }
}

void CliFrontEnd::OnProgressRange(int blocks) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    // The range is set in JSON mode too, so that each WM_PROGRESS_STEP line can report the block
    // count out of the total.
    m_bar.SetRange(blocks, MonotonicMilliseconds());
    if (m_options.json) {
        Emit(NotificationLine("WM_PROGRESS_RANGE", WM_PROGRESS_RANGE).Add("blocks", blocks).Text());
        return;
    }
    DrawBar(true);
}

void CliFrontEnd::OnProgressStep() {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    m_bar.Step();
    if (m_options.json) {
        Emit(NotificationLine("WM_PROGRESS_STEP", WM_PROGRESS_STEP)
                 .Add("block", m_bar.Steps())
                 .Add("blocks", m_bar.Range())
                 .Text());
        return;
    }
    // The last step forces a draw, so the final count appears even when it arrives inside the
    // redraw interval.
    DrawBar(m_bar.Steps() >= m_bar.Range());
}

void CliFrontEnd::OnUpdateDone(UpdateResult result, UECP_IO_Error blockError) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    // The result is kept for the history finish and for EndAtOnce, and the flag ends RunUpdate's
    // Drain.
    m_updateResult = result;
    m_bUpdateDone = true;
    ShowUpdateDone(result, blockError, LastUpdateDetail(), StageReached(), CurrentVersion(),
                   LogFileWritten() ? LogFilePath() : std::string());
}

void CliFrontEnd::OnDeviceTouched() {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    m_history.Touched(*this);
}

// An interruption uses the stage's text plus a rerun hint; every other result uses its outcome
// text. The text saying where the device was left starts with a lost-port line when the port went
// away, then where the device is and the advice to run again. Both texts are kept for
// ShowDeviceResult.
void CliFrontEnd::ShowUpdateDone(UpdateResult result, UECP_IO_Error blockError,
                                 const UpdateDetail& found, DeviceStage stage,
                                 const std::string& currentVersion, const std::string& logFile) {
    const bool interrupted = result == UPDATE_INTERRUPTED;
    UpdateDoneText text = interrupted
                              ? InterruptedUpdateText(stage, m_options.language)
                              : UpdateOutcomeText(result, blockError, m_options.language, found);
    if (interrupted) {
        text.detail += '\n' + Text(RerunHint(stage));
    }
    // A failure that left the device in its boot loader says where it is and how
    // to finish, as an interruption does; a port that went away says so first.
    std::string left;
    if (found.portLost) {
        left = PortWentAwayText(SerialPort(), m_options.language);
    }
    const std::string where = WhereLeftText(result, stage, m_options.language);
    if (!where.empty()) {
        left += (left.empty() ? "" : "\n") + where + '\n' + Text(IDS_CLI_RUN_AGAIN_TO_FINISH);
    }
    // An empty detail leaves only the status, with no trailing line break.
    m_strResultText = text.status + (text.detail.empty() ? "" : '\n' + text.detail);
    m_strDeviceLeftText = left;
    if (m_options.json) {
        JsonLine line = NotificationLine("WM_UPDATE_DONE", WM_UPDATE_DONE);
        line.Add("result", result)
            .Add("resultName", UpdateResultName(result))
            .Add("blockError", blockError)
            .Add("status", text.status)
            .Add("detail", text.detail)
            .Add("currentVersion", currentVersion)
            .Add("backInBios", result == UPDATE_BACK_IN_BIOS);
        // The device stage is reported only for results other than UPDATE_OK.
        if (result != UPDATE_OK) {
            line.Add("deviceStage", DeviceStageName(stage));
        }
        if (found.portLost) {
            line.Add("portLost", true);
        }
        if (!left.empty()) {
            line.Add("deviceLeft", left);
        }
        if (!logFile.empty()) {
            line.Add("logFile", logFile);
        }
        Emit(line.Text());
        return;
    }
    Emit(text.status);
    // In human mode, success shows the new version under the update page's label in place of the
    // detail.
    if (result == UPDATE_OK) {
        Emit(DialogText(IDD_UPDATE_PAGE, 1018) + " " + currentVersion);
    } else {
        Emit(text.detail);
    }
    if (!left.empty()) {
        Emit(left);
    }
}

// Log problems go to stderr, after any bar line is ended and stdout is flushed so that the two
// streams stay in order.
void CliFrontEnd::OnLogProblem(const std::string& path, int systemError) {
    const std::lock_guard<std::mutex> guard(m_shownLock);
    EndBarLine();
    std::fflush(m_pOut);
    std::fprintf(m_pErr, "tarvik-cli: %s\n",
                 LogProblemText(path, systemError, m_options.language).c_str());
    std::fflush(m_pErr);
}

// Said where the run's lines go: in --json with the file, so that a run of
// several devices names the file that holds this device's log.
void CliFrontEnd::OnLogMoved(const std::string& taken, const std::string& used) {
    // taken is the log path that was asked for and used is the one being written. The JSON line
    // carries both.
    const std::string text = LogMovedText(taken, used, m_options.language);
    if (m_options.json) {
        Emit(JsonLine()
                 .Add("notification", "LOG_MOVED")
                 .Add("logFile", used)
                 .Add("requestedLogFile", taken)
                 .Add("text", text)
                 .Text());
    } else {
        Emit(text);
    }
}
