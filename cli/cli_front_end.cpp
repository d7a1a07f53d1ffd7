#include "cli/cli_front_end.h"

#include <iostream>
#include <utility>
#include <vector>

#include "cli/json_line.h"
#include "platform/monotonic_clock.h"
#include "platform/queue_dispatcher.h"
#include "resources/ui_strings.h"
#include "update/display_text.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

constexpr uint32_t kDrainSliceMs = 1000;
constexpr uint32_t kBarRedrawMs = 100;

const char* OutcomeName(int outcome) {
    switch (outcome) {
        case CONNECT_FAILED:
            return "CONNECT_FAILED";
        case CONNECT_FIRMWARE:
            return "CONNECT_FIRMWARE";
        case CONNECT_BIOS:
            return "CONNECT_BIOS";
        case CONNECT_INTERRUPTED:
            return "CONNECT_INTERRUPTED";
        default:
            return "CONNECT_NONE";
    }
}

const char* ResultName(int result) {
    switch (result) {
        case UPDATE_OK:
            return "UPDATE_OK";
        case UPDATE_NO_CONNECTION:
            return "UPDATE_NO_CONNECTION";
        case UPDATE_START_FAILED:
            return "UPDATE_START_FAILED";
        case UPDATE_NO_BIOS_CONNECTION:
            return "UPDATE_NO_BIOS_CONNECTION";
        case UPDATE_BIOS_SILENT:
            return "UPDATE_BIOS_SILENT";
        case UPDATE_ERASE_FAILED:
            return "UPDATE_ERASE_FAILED";
        case UPDATE_FIRMWARE_OPEN_FAILED:
            return "UPDATE_FIRMWARE_OPEN_FAILED";
        case UPDATE_SAMPLES_OPEN_FAILED:
            return "UPDATE_SAMPLES_OPEN_FAILED";
        case UPDATE_DSP_OPEN_FAILED:
            return "UPDATE_DSP_OPEN_FAILED";
        case UPDATE_FIRMWARE_FLASH_FAILED:
            return "UPDATE_FIRMWARE_FLASH_FAILED";
        case UPDATE_SAMPLES_FLASH_FAILED:
            return "UPDATE_SAMPLES_FLASH_FAILED";
        case UPDATE_DSP_FLASH_FAILED:
            return "UPDATE_DSP_FLASH_FAILED";
        case UPDATE_FINISH_FAILED:
            return "UPDATE_FINISH_FAILED";
        case UPDATE_RECONNECT_FAILED:
            return "UPDATE_RECONNECT_FAILED";
        case UPDATE_INTERRUPTED:
            return "UPDATE_INTERRUPTED";
        default:
            return "UPDATE_UNKNOWN";
    }
}

const char* StageName(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::kFirmwareRunning:
            return "firmware";
        case DeviceStage::kInBios:
            return "bios";
        case DeviceStage::kFlashChanged:
            return "bios-partly-written";
        case DeviceStage::kFlashComplete:
            return "restarting";
    }
    return "";
}

// What to do after an update stopped at `stage`, in tarvik-cli's words.
int RerunHint(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::kFirmwareRunning:
            return IDS_CLI_RUN_AGAIN_TO_UPDATE;
        case DeviceStage::kFlashComplete:
            return IDS_CLI_CHECK_NEW_VERSION;
        default:
            return IDS_CLI_RUN_AGAIN_TO_FINISH;
    }
}

JsonLine NotificationLine(const char* name, int value) {
    JsonLine line;
    line.Add("notification", name);
    if (value != 0) {
        line.Add("value", value);
    }
    return line;
}

}  // namespace

CliFrontEnd::CliFrontEnd(QueueDispatcher& dispatcher, CliDisplayOptions options, FILE* out,
                         FILE* err)
    : UpdateController(dispatcher),
      dispatcher_(dispatcher),
      options_(std::move(options)),
      out_(out),
      err_(err) {}

CliFrontEnd::~CliFrontEnd() {
    JoinWorker();
}

std::string CliFrontEnd::Text(int id) const {
    return LoadResString(id, options_.language);
}

std::string CliFrontEnd::DialogText(int dialogId, int controlId) const {
    return LoadDialogText(dialogId, controlId, options_.language);
}

void CliFrontEnd::Emit(const std::string& line) {
    EndBarLine();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void CliFrontEnd::EndBarLine() {
    if (barShown_) {
        std::fputc('\n', out_);
        barShown_ = false;
    }
}

void CliFrontEnd::DrawBar(bool force) {
    if (!options_.progressBar || options_.json) {
        return;
    }
    const uint32_t now = MonotonicMilliseconds();
    if (!force && barShown_ && now - lastDrawMs_ < kBarRedrawMs) {
        return;
    }
    lastDrawMs_ = now;
    std::fprintf(out_, "\r%s  (%d/%d)\x1b[K", bar_.Text(now).c_str(), bar_.Steps(), bar_.Range());
    std::fflush(out_);
    barShown_ = true;
}

void CliFrontEnd::Drain(const bool& done) {
    while (!dispatcher_.RunUntil([&done] { return done; }, kDrainSliceMs)) {
    }
}

bool CliFrontEnd::Discover() {
    if (!DiscoverFirmwareFiles()) {
        return false;
    }
    const std::pair<const std::string&, const std::vector<std::string>&> kinds[] = {
        {FirmwareImagePath(), OtherImageFiles()}, {DspFirmwarePath(), OtherDspFiles()}};
    for (const auto& [chosen, others] : kinds) {
        const std::string text = OtherFilesText(chosen, others, options_.language);
        if (text.empty()) {
            continue;
        }
        if (options_.json) {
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

int CliFrontEnd::RefuseUnusableFiles() {
    FileCheck refusal;
    if (CheckFirmwareFiles(refusal) == UPDATE_OK) {
        return UPDATE_OK;
    }
    OpenLogFile();
    return RunUpdate();
}

int CliFrontEnd::RunCheck() {
    connectDone_ = false;
    StartConnect();
    Drain(connectDone_);
    JoinWorker();
    return connectOutcome_;
}

int CliFrontEnd::RunUpdate() {
    updateDone_ = false;
    const std::string start = UpdateStartText(Bios(), options_.language);
    if (options_.json) {
        Emit(JsonLine().Add("notification", "UPDATE_STARTED").Add("text", start).Text());
    } else {
        Emit(start);
    }
    StartUpdate();
    Drain(updateDone_);
    JoinWorker();
    return updateResult_;
}

void CliFrontEnd::ShowFirmwareNotFound(int stringId) {
    std::fprintf(err_, "%s\n", Text(stringId).c_str());
}

bool CliFrontEnd::ConfirmWithoutDspFirmware(int stringId) {
    const std::string question = Text(stringId);
    if (options_.assumeYes) {
        return true;
    }
    if (!options_.canAsk || options_.json) {
        std::fprintf(err_, "%s\n(--yes: flash the device firmware only)\n", question.c_str());
        return false;
    }
    std::fprintf(err_, "%s [y/N] ", question.c_str());
    std::fflush(err_);
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() &&
           (answer[0] == 'y' || answer[0] == 'Y' || answer[0] == 'j' || answer[0] == 'J');
}

void CliFrontEnd::OnConnectStarted(int statusTextId) {
    const std::string text = Text(statusTextId);
    if (options_.json) {
        Emit(NotificationLine("CONNECT_STARTED", 0)
                 .Add("stringId", statusTextId)
                 .Add("text", text)
                 .Text());
    } else {
        Emit(text);
    }
}

void CliFrontEnd::OnConnectDone(int outcome) {
    connectOutcome_ = outcome;
    connectDone_ = true;
    ConnectText text = ConnectOutcomeText(outcome, SerialPort(), BaudRate(), options_.language);
    if (outcome == CONNECT_BIOS) {
        // The wizard's hint names its Next button.
        text.detail = Text(IDS_CLI_BIOS_RESTART_HINT);
    }
    const std::string portFailure =
        PortOpenFailureText(SerialPort(), PortOpenResult(), options_.language);
    if (options_.json) {
        JsonLine line = NotificationLine("WM_CONNECT_DONE", WM_CONNECT_DONE);
        line.Add("outcome", outcome)
            .Add("outcomeName", OutcomeName(outcome))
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
        Emit(DialogText(IDD_INFO_PAGE, 1008) + "  " + CurrentVersion());
        Emit(DialogText(IDD_INFO_PAGE, 1009) + " " + VersionToFlash());
    }
}

void CliFrontEnd::OnSetStatusText(int stringId) {
    const std::string text = DeviceText(stringId, options_.language);
    if (options_.json) {
        Emit(NotificationLine("WM_SET_STATUS_TEXT", WM_SET_STATUS_TEXT)
                 .Add("stringId", stringId)
                 .Add("text", text)
                 .Text());
    } else {
        Emit(text);
    }
}

void CliFrontEnd::OnPartStep(int step) {
    std::string label;
    if (step == PART_STEP_FIRMWARE) {
        label = ReplaceDeviceWord(DialogText(IDD_UPDATE_PAGE, 1010));
    } else if (step == PART_STEP_DSP) {
        // The DSP firmware is the second part flashed: its label is the third
        // slot's text renumbered, as the wizard shows it.
        label = DialogText(IDD_UPDATE_PAGE, 1011);
        if (!label.empty()) {
            label[0] = '2';
        }
    }
    if (options_.json) {
        JsonLine line = NotificationLine("WM_PART_STEP", WM_PART_STEP);
        line.Add("step", step);
        if (!label.empty()) {
            line.Add("label", label);
        }
        Emit(line.Text());
        return;
    }
    if (step == PART_STEP_DSP || step == PART_STEP_DONE) {
        if (barShown_ && step == PART_STEP_DSP) {
            bar_.Complete();
            DrawBar(true);
        }
        EndBarLine();
    }
    if (!label.empty()) {
        Emit(label);
    }
}

void CliFrontEnd::OnProgressRange(int blocks) {
    bar_.SetRange(blocks, MonotonicMilliseconds());
    if (options_.json) {
        Emit(NotificationLine("WM_PROGRESS_RANGE", WM_PROGRESS_RANGE).Add("blocks", blocks).Text());
        return;
    }
    DrawBar(true);
}

void CliFrontEnd::OnProgressStep() {
    bar_.Step();
    if (options_.json) {
        Emit(NotificationLine("WM_PROGRESS_STEP", WM_PROGRESS_STEP)
                 .Add("block", bar_.Steps())
                 .Add("blocks", bar_.Range())
                 .Text());
        return;
    }
    DrawBar(bar_.Steps() >= bar_.Range());
}

void CliFrontEnd::OnUpdateDone(int result, int blockError) {
    updateResult_ = result;
    updateDone_ = true;
    const UpdateDetail& found = LastUpdateDetail();
    const bool interrupted = result == UPDATE_INTERRUPTED;
    UpdateDoneText text = interrupted
                              ? InterruptedUpdateText(StageReached(), options_.language)
                              : UpdateOutcomeText(result, blockError, options_.language, found);
    if (interrupted) {
        text.detail += '\n' + Text(RerunHint(StageReached()));
    }
    if (options_.json) {
        JsonLine line = NotificationLine("WM_UPDATE_DONE", WM_UPDATE_DONE);
        line.Add("result", result)
            .Add("resultName", ResultName(result))
            .Add("blockError", blockError)
            .Add("status", text.status)
            .Add("detail", text.detail)
            .Add("currentVersion", CurrentVersion())
            .Add("backInBios", result == UPDATE_OK && found.backInBios);
        if (interrupted) {
            line.Add("deviceStage", StageName(StageReached()));
        }
        if (LogFileWritten()) {
            line.Add("logFile", LogFilePath());
        }
        Emit(line.Text());
        return;
    }
    Emit(text.status);
    // After a success the detail can only say that the boot loader came back:
    // then its version is not the new firmware's and is not shown as such.
    if (!text.detail.empty()) {
        Emit(text.detail);
    } else {
        Emit(DialogText(IDD_UPDATE_PAGE, 1018) + " " + CurrentVersion());
    }
}

void CliFrontEnd::OnLogProblem(const std::string& path, int systemError) {
    EndBarLine();
    std::fflush(out_);
    std::fprintf(err_, "tarvik-cli: %s\n",
                 LogProblemText(path, systemError, options_.language).c_str());
    std::fflush(err_);
}
