#include "update/update_controller.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "io/connection_parameters.h"
#include "platform/com_port_map.h"
#include "platform/find_first_file.h"
#include "platform/owner_thread_dispatcher.h"
#include "platform/program_directory.h"
#include "resources/ui_strings.h"
#include "uecp/error_codes.h"
#include "uecp/uecp_frame.h"
#include "update/device_stage.h"
#include "update/display_text.h"
#include "update/firmware_file_check.h"
#include "update/firmware_version.h"
#include "update/flash_address.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

constexpr int kBiosBaudRate = 115200;
constexpr int kDefaultBaudRate = 9600;
constexpr int kFirmwareBaudRates[] = {9600, 2400, 38400, 19200, 4800, 1200};

constexpr uint32_t kNormalTimeoutMs = 500;
constexpr uint32_t kLongTimeoutMs = 9000;
constexpr uint32_t kBiosProbePauseMs = 100;
constexpr uint32_t kBiosProbeLimitMs = 5000;
constexpr uint32_t kErasePauseMs = 200;
constexpr int kBlockAttempts = 3;
constexpr int kDetectionsAfterReboot = 2;

// Reboot waits of the serial line; a TCP/IP link to the device needs longer.
constexpr uint32_t kSerialStartRebootMs = 2000;
constexpr uint32_t kSerialFinishRebootMs = 6000;
constexpr uint32_t kTcpStartRebootMs = 6500;
constexpr uint32_t kTcpFinishRebootMs = 8000;

constexpr uint16_t kFirmwareStartSegment = 0x8000;
constexpr uint16_t kDspStartSegment = 0xC000;

// The boot loader acknowledges a written block with its code 14.
constexpr UECP_IO_Error kBlockAcceptedByBios = 28;

// The connect worker's own status text travels like the notifications, so
// that no worker ever touches the front end directly.
constexpr unsigned kConnectStarted = 0x8000;

constexpr const char* kLogFileName = "TarvikUpdaterLog.txt";

constexpr const char* kFirmwarePart = "Tarvik firmware";
constexpr const char* kDspPart = "DSP firmware";

// One log line per frame, the frame as it travelled: FE to FF, still stuffed.
std::string FrameLine(const uint8_t* frame, int length, IODirection direction) {
    return (direction == IODirection::Sent ? "-> " : "<- ") + FormatHexDump(frame, length);
}

}  // namespace

UpdateController::UpdateController(OwnerThreadDispatcher& dispatcher)
    : IOFrameLog(dispatcher),
      dispatcher_(dispatcher),
      alive_(std::make_shared<UpdateController*>(this)) {
    log_.SetProblemHandler([this](const std::string& path, int systemError) {
        std::weak_ptr<UpdateController*> target = alive_;
        dispatcher_.Post([target, path, systemError] {
            if (const auto controller = target.lock()) {
                (*controller)->OnLogProblem(path, systemError);
            }
        });
    });
    Start();
}

UpdateController::~UpdateController() {
    JoinWorker();
    Stop();
    alive_.reset();
    log_.Close();
}

void UpdateController::JoinWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void UpdateController::SetTcpAddress(const std::string& address, int port) {
    m_strTcpAddress = address.substr(0, 511);
    m_nTcpPort = port;
}

// ---- notifications -------------------------------------------------------

void UpdateController::Post(unsigned notification, int wParam, int lParam) {
    std::weak_ptr<UpdateController*> target = alive_;
    dispatcher_.Post([target, notification, wParam, lParam] {
        if (const auto controller = target.lock()) {
            (*controller)->Deliver(notification, wParam, lParam);
        }
    });
}

void UpdateController::Deliver(unsigned notification, int wParam, int lParam) {
    switch (notification) {
        case WM_CONNECT_DONE:
            OnConnectDone(wParam);
            break;
        case WM_SET_STATUS_TEXT:
            OnSetStatusText(wParam);
            break;
        case WM_PART_STEP:
            OnPartStep(wParam);
            break;
        case WM_PROGRESS_RANGE:
            OnProgressRange(lParam);
            break;
        case WM_PROGRESS_STEP:
            OnProgressStep();
            break;
        case WM_UPDATE_DONE:
            if (wParam == UPDATE_OK) {
                log_.WriteLine("Update finished successfully.");
                if (updateDetail_.backInBios) {
                    log_.WriteLine("The Tarvik came back in its boot loader (Bios version " +
                                   currentVersion_ +
                                   "): the new firmware is not running. Power-cycle the Tarvik, "
                                   "then run the update again.");
                } else {
                    log_.WriteLine("New firmware version:  " + currentVersion_);
                }
            }
            OnUpdateDone(wParam, lParam);
            break;
        case kConnectStarted:
            OnConnectStarted(wParam);
            break;
        default:
            break;
    }
}

// ---- workers ---------------------------------------------------------------

void UpdateController::StartWorker(int (UpdateController::*worker)()) {
    JoinWorker();
    worker_ = std::thread([this, worker] { (this->*worker)(); });
}

// The device is claimed before the log is touched: an updater that finds the
// device in use must leave the other run's log alone.
void UpdateController::ClaimDevice() {
    const std::string device = m_nConnectionType == 0 ? ComPortDevicePath(m_nSerialPort) : "";
    deviceClaim_ = device.empty() ? SerialOpenResult{} : deviceLock_.Acquire(device);
}

void UpdateController::StartConnect() {
    JoinWorker();
    ClaimDevice();
    if (deviceClaim_.status == SerialOpenStatus::kInUse) {
        log_.Close();
    } else {
        OpenLogFile();
    }
    StartWorker(&UpdateController::ConnectWorker);
}

void UpdateController::StartUpdate() {
    JoinWorker();
    ClaimDevice();
    StartWorker(&UpdateController::UpdateWorker);
}

// ---- firmware files ------------------------------------------------------

std::string UpdateController::GetProgramDirectory() {
    if (!programDirectoryKnown_) {
        programDirectory_ = ExecutableDirectory();
        programDirectoryKnown_ = true;
    }
    return programDirectory_;
}

void UpdateController::SetProgramDirectory(const std::string& directory) {
    programDirectory_ = directory;
    if (!programDirectory_.empty() && programDirectory_.back() != '/') {
        programDirectory_ += '/';
    }
    programDirectoryKnown_ = true;
}

bool UpdateController::FindFirmwareFile(const char* pattern, std::string& path,
                                        std::vector<std::string>* others) {
    path.clear();
    if (others != nullptr) {
        others->clear();
    }
    const std::string directory = GetProgramDirectory();
    std::vector<std::string> names = FindMatchingFiles(directory, pattern);
    if (names.empty()) {
        return false;
    }
    std::sort(names.begin(), names.end());
    path = directory + names.front();
    if (others != nullptr) {
        others->assign(names.begin() + 1, names.end());
    }
    return true;
}

bool UpdateController::DiscoverFirmwareFiles() {
    if (FindFirmwareFile("*.img", firmwareImagePath_, &otherImageFiles_)) {
        versionToFlash_ =
            BuildVersionText(std::filesystem::path(firmwareImagePath_).filename().string());
    } else {
        ShowFirmwareNotFound(IDS_NO_FIRMWARE_FILE);
    }
    if (firmwareImagePath_.empty()) {
        return false;
    }
    if (FindFirmwareFile("*.dsp", dspFirmwarePath_, &otherDspFiles_)) {
        return true;
    }
    return ConfirmWithoutDspFirmware(IDS_NO_DSP_FILE);
}

int UpdateController::CheckFirmwareFiles(FileCheck& refusal) const {
    const FileCheck image = CheckFirmwareFile(firmwareImagePath_, kFirmwareStartSegment);
    if (image.problem != FileProblem::kNone) {
        refusal = image;
        return UPDATE_FIRMWARE_OPEN_FAILED;
    }
    if (dspFirmwarePath_.empty()) {
        return UPDATE_OK;
    }
    const FileCheck dsp = CheckFirmwareFile(dspFirmwarePath_, kDspStartSegment);
    if (dsp.problem != FileProblem::kNone) {
        refusal = dsp;
        return UPDATE_DSP_OPEN_FAILED;
    }
    const FileCheck overlap = CheckFlashOverlap(image, kDspStartSegment, dspFirmwarePath_);
    if (overlap.problem != FileProblem::kNone) {
        refusal = overlap;
        return UPDATE_FIRMWARE_OPEN_FAILED;
    }
    return UPDATE_OK;
}

// ---- log -------------------------------------------------------------------

std::string UpdateController::LogFilePath() {
    return logFilePath_.empty() ? GetProgramDirectory() + kLogFileName : logFilePath_;
}

void UpdateController::OpenLogFile() {
    log_.Open(LogFilePath());
}

void UpdateController::LogFrame(const uint8_t* frame, int length, IODirection direction) {
    log_.WriteLine(FrameLine(frame, length, direction));
}

// ---- connection set-up and detection ----------------------------------------

bool UpdateController::OpenConnection(int rate, bool longTimeouts) {
    const uint32_t timeoutMs = longTimeouts ? kLongTimeoutMs : kNormalTimeoutMs;
    if (m_nConnectionType != 0) {
        TcpConnectionParameters tcp;
        tcp.SetHost(m_strTcpAddress.c_str());
        tcp.port = static_cast<uint16_t>(m_nTcpPort);
        if (longTimeouts) {
            tcp.readTimeoutMs = timeoutMs;
            tcp.sendTimeoutMs = timeoutMs;
        }
        log_.WriteLine("Use TCP/IP connection");
        handler_.SetTcpParameters(tcp);
    } else {
        SerialConnectionParameters serial;
        serial.comPort = static_cast<uint8_t>(m_nSerialPort & 0xFF);
        serial.lineSettings.SetBaudRate(rate);
        serial.readTimeoutMs = timeoutMs;
        serial.sendTimeoutMs = timeoutMs;
        log_.WriteLine("Use Serial connection with " + std::to_string(rate) + " baud");
        handler_.SetSerialParameters(serial);
    }
    const int error = handler_.Open();
    if (error == IDS_ERR_OK) {
        log_.WriteLine("Connection opened successfully!");
        return true;
    }
    log_.WriteLine("Failed to open connection: " + GetErrorText(error));
    return false;
}

UECP_IO_Error UpdateController::TryBaudRate(int rate) {
    SerialConnectionParameters serial;
    serial.comPort = static_cast<uint8_t>(m_nSerialPort & 0xFF);
    serial.lineSettings.SetBaudRate(rate);
    serial.readTimeoutMs = static_cast<uint32_t>((kDefaultBaudRate / rate + 1) * 100);
    handler_.SetSerialParameters(serial);
    const UECP_IO_Error opened = handler_.Open();
    if (opened != IDS_ERR_OK) {
        return opened;
    }
    log_.WriteLine("Trying baud rate " + std::to_string(rate) + "...");

    std::string version;
    UECP_IO_Error error;
    if (rate == kBiosBaudRate) {
        error = handler_.ReadBiosVersion(version);
        if (error == IDS_ERR_OK) {
            currentVersion_ = version;
        }
    } else {
        error = handler_.ReadFirmwareVersion(version, 0);
        if (error == IDS_ERR_OK) {
            currentVersion_ = (!version.empty() && version[0] == 'V') ? version.substr(1) : version;
        }
    }
    handler_.Close();
    return error;
}

UECP_IO_Error UpdateController::DetectBaudRate() {
    log_.WriteLine("Detecting baud rate...");
    bios_ = false;
    baudRate_ = kBiosBaudRate;
    UECP_IO_Error error = TryBaudRate(kBiosBaudRate);
    if (error == IDS_ERR_OK) {
        bios_ = true;
        return IDS_ERR_OK;
    }
    for (const int rate : kFirmwareBaudRates) {
        if (stop_.Requested()) {
            break;
        }
        baudRate_ = rate;
        error = TryBaudRate(rate);
        if (error == IDS_ERR_OK) {
            log_.WriteLine("Detected baud rate: " + std::to_string(rate));
            return IDS_ERR_OK;
        }
    }
    baudRate_ = kDefaultBaudRate;
    return error;
}

int UpdateController::ConnectWorker() {
    portOpenResult_ = SerialOpenResult{};
    // The device found now may not be the one of an earlier run.
    handler_.ForgetSequenceCounterEcho();
    if (m_nConnectionType != 0) {
        Post(WM_CONNECT_DONE, 0, 0);
        return 0;
    }
    if (deviceClaim_.status == SerialOpenStatus::kInUse) {
        portOpenResult_ = deviceClaim_;
        Post(WM_CONNECT_DONE, CONNECT_FAILED, 0);
        return 0;
    }
    Post(kConnectStarted, IDS_DETECTING_BAUD_RATE, 0);
    const UECP_IO_Error detected = DetectBaudRate();
    if (detected != IDS_ERR_OK) {
        deviceLock_.Release();
    }
    if (detected != IDS_ERR_OK && stop_.Requested()) {
        log_.WriteLine("Connection check interrupted.");
        Post(WM_CONNECT_DONE, CONNECT_INTERRUPTED, 0);
    } else if (detected != IDS_ERR_OK) {
        // The transport that failed is gone; this thread's last open still says why.
        portOpenResult_ = LastSerialOpenResult();
        Post(WM_CONNECT_DONE, CONNECT_FAILED, 0);
    } else if (bios_) {
        log_.WriteLine("Detected baud rate is 115200");
        log_.WriteLine("-> Bios is running");
        log_.WriteLine("");
        Post(WM_CONNECT_DONE, CONNECT_BIOS, 0);
    } else {
        log_.WriteLine("Current firmware version:  " + currentVersion_);
        log_.WriteLine("Firmware version to flash: " + versionToFlash_);
        log_.WriteLine("");
        Post(WM_CONNECT_DONE, CONNECT_FIRMWARE, 0);
    }
    return 0;
}

// ---- flash procedure -------------------------------------------------------

int UpdateController::EnterBios() {
    log_.WriteLine("Connecting Tarvik...");
    if (!OpenConnection(baudRate_, false)) {
        return UPDATE_NO_CONNECTION;
    }
    log_.WriteLine("Sending 'Start Firmware Update' command");
    const UECP_IO_Error error = handler_.StartFirmwareUpdate();
    handler_.Close();
    if (error != IDS_ERR_OK) {
        return UPDATE_START_FAILED;
    }
    stage_ = DeviceStage::kInBios;
    log_.WriteLine("Awaiting Reboot...");
    if (!stop_.Wait(m_nConnectionType != 0 ? kTcpStartRebootMs : kSerialStartRebootMs)) {
        return UPDATE_INTERRUPTED;
    }
    return UPDATE_OK;
}

int UpdateController::ConnectBios() {
    log_.WriteLine("Connecting Bios...");
    Post(WM_SET_STATUS_TEXT, IDS_CONNECTING_BIOS, 0);
    if (!OpenConnection(kBiosBaudRate, false)) {
        return UPDATE_NO_BIOS_CONNECTION;
    }
    log_.WriteLine("Check, that the Tarvik is ready...");
    // Each failed probe counts as its whole answer time-out plus the pause;
    // the time is counted, not measured.
    const uint32_t probeCostMs =
        (m_nConnectionType != 0 ? TcpConnectionParameters().readTimeoutMs : kNormalTimeoutMs) +
        kBiosProbePauseMs;
    uint32_t countedMs = 0;
    for (;;) {
        std::string version;
        if (handler_.ReadBiosVersion(version) == IDS_ERR_OK) {
            log_.WriteLine("Tarvik is ready");
            return UPDATE_OK;
        }
        if (!stop_.Wait(kBiosProbePauseMs)) {
            return UPDATE_INTERRUPTED;
        }
        countedMs += probeCostMs;
        if (countedMs >= kBiosProbeLimitMs) {
            log_.WriteLine("No answer from Bios!");
            return UPDATE_BIOS_SILENT;
        }
    }
}

bool UpdateController::EraseDevice() {
    handler_.Close();
    if (!OpenConnection(kBiosBaudRate, true)) {
        return false;
    }
    log_.WriteLine("Erase Flash...");
    stage_ = DeviceStage::kFlashChanged;
    // A failed erase ends the run: blocks written over flash that may not be
    // erased do not verify, or verify into a mix of old and new firmware. And an
    // acknowledgement that comes after its wait would arrive on the data
    // connection, whose first block carries the same sequence counter 0 as the
    // first erase request. A stop ends the sequence too.
    const int parts = dspFirmwarePath_.empty() ? 2 : 3;
    for (int part = 0; part < parts; ++part) {
        const UECP_IO_Error error = handler_.EraseFlash(static_cast<uint8_t>(part));
        if (error != IDS_ERR_OK) {
            updateDetail_.erasePart = part;
            updateDetail_.eraseError = error;
            log_.WriteLine("Failed to erase flash part " + std::to_string(part) + ": " +
                           GetErrorText(error));
            handler_.Close();
            return false;
        }
        if (!stop_.Wait(kErasePauseMs)) {
            break;
        }
    }
    handler_.Close();
    return !stop_.Requested() && OpenConnection(kBiosBaudRate, false);
}

// The file is flashed to exactly the length measured before its transfer: a
// read that ends short of it, or a file that has grown past it, fails the part
// rather than leave a flash that differs from the file.
int UpdateController::FlashFile(const std::string& path, uint16_t startSegment,
                                int& lastBlockError) {
    FileCheck& check = updateDetail_.file;
    check = CheckFirmwareFile(path, startSegment);
    if (check.problem != FileProblem::kNone) {
        return FLASH_OPEN_FAILED;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        check.problem = FileProblem::kUnreadable;
        return FLASH_OPEN_FAILED;
    }
    const uint64_t length = check.size;
    Post(WM_PROGRESS_RANGE, 0, static_cast<int>((length + kFlashBlockSize) / kFlashBlockSize));

    BlockAddress address{startSegment, 0};
    uint8_t block[kFlashBlockSize];
    for (uint64_t done = 0;;) {
        if (stop_.Requested()) {
            return UPDATE_INTERRUPTED;
        }
        const int wanted = static_cast<int>(std::min<uint64_t>(kFlashBlockSize, length - done));
        if (wanted == 0) {
            if (file.peek() != std::ifstream::traits_type::eof()) {
                check.problem = FileProblem::kGrew;
                return FLASH_OPEN_FAILED;
            }
            return UPDATE_OK;
        }
        file.read(reinterpret_cast<char*>(block), wanted);
        const int count = static_cast<int>(file.gcount());
        if (count < wanted) {
            check.problem = FileProblem::kShortRead;
            check.bytesRead = done + static_cast<uint64_t>(count);
            return FLASH_OPEN_FAILED;
        }
        done += static_cast<uint64_t>(count);
        Post(WM_PROGRESS_STEP, 0, 0);
        bool accepted = false;
        for (int attempt = 1; attempt <= kBlockAttempts && !accepted; ++attempt) {
            if (attempt > 1) {
                char line[64];
                std::snprintf(line, sizeof(line), "%d. retry sending of data block at %04X:%04X",
                              attempt - 1, address.segment, address.offset);
                log_.WriteLine(line);
            }
            lastBlockError = handler_.WriteDataBlock(static_cast<uint8_t>(count), block,
                                                     address.segment, address.offset);
            accepted = lastBlockError == IDS_ERR_OK || lastBlockError == kBlockAcceptedByBios;
        }
        if (!accepted) {
            return FLASH_BLOCK_FAILED;
        }
        address = NextBlockAddress(address);
    }
}

int UpdateController::FinishUpdate() {
    log_.WriteLine("Send 'Finish Flash Programming' command...");
    Post(WM_SET_STATUS_TEXT, IDS_FINALIZING, 0);
    Post(WM_PART_STEP, PART_STEP_DONE, 0);
    const UECP_IO_Error error = handler_.FinishFlashProgramming();
    handler_.Close();
    if (error != IDS_ERR_OK) {
        return UPDATE_FINISH_FAILED;
    }
    stage_ = DeviceStage::kFlashComplete;
    log_.WriteLine("Awaiting Reboot...");
    if (!stop_.Wait(m_nConnectionType != 0 ? kTcpFinishRebootMs : kSerialFinishRebootMs)) {
        return UPDATE_INTERRUPTED;
    }
    for (int detection = 0; detection < kDetectionsAfterReboot; ++detection) {
        if (DetectBaudRate() == IDS_ERR_OK) {
            // Found, but the boot loader answered: the new firmware did not start.
            updateDetail_.backInBios = bios_;
            return UPDATE_OK;
        }
        if (stop_.Requested()) {
            return UPDATE_INTERRUPTED;
        }
    }
    return UPDATE_RECONNECT_FAILED;
}

int UpdateController::StopUpdate(int result) {
    Post(WM_PART_STEP, PART_STEP_DONE, 0);
    handler_.Close();
    return EndUpdate(result);
}

// A run that was asked to stop and did not get to its end says so, whatever
// step it stopped in, and what it left the device in.
int UpdateController::EndUpdate(int result) {
    if (result != UPDATE_OK && stop_.Requested()) {
        result = UPDATE_INTERRUPTED;
        log_.WriteLine(InterruptedLogLine(stage_));
    }
    deviceLock_.Release();
    Post(WM_UPDATE_DONE, result, lastBlockError_);
    return 0;
}

// Several candidates: the first by name is used, and the log says so.
void UpdateController::LogOtherFiles(const std::string& chosen,
                                     const std::vector<std::string>& others) {
    const std::string line = OtherFilesText(chosen, others, "en");
    if (!line.empty()) {
        log_.WriteLine(line);
    }
}

int UpdateController::UpdateWorker() {
    lastBlockError_ = 0;
    updateDetail_ = UpdateDetail{};
    stage_ = bios_ ? DeviceStage::kInBios : DeviceStage::kFirmwareRunning;
    if (deviceClaim_.status == SerialOpenStatus::kInUse) {
        portOpenResult_ = deviceClaim_;
        return StopUpdate(bios_ ? UPDATE_NO_BIOS_CONNECTION : UPDATE_NO_CONNECTION);
    }
    LogOtherFiles(firmwareImagePath_, otherImageFiles_);
    LogOtherFiles(dspFirmwarePath_, otherDspFiles_);
    // A file that cannot be flashed whole is refused before the device is
    // touched: nothing is started, erased or written for it.
    const int refused = CheckFirmwareFiles(updateDetail_.file);
    if (refused != UPDATE_OK) {
        log_.WriteLine(FileCheckLogLine(
            updateDetail_.file, refused == UPDATE_DSP_OPEN_FAILED ? kDspPart : kFirmwarePart));
        return StopUpdate(refused);
    }
    if (!bios_) {
        const int result = EnterBios();
        if (result != UPDATE_OK) {
            return StopUpdate(result);
        }
    }
    int result = ConnectBios();
    if (result != UPDATE_OK) {
        return StopUpdate(result);
    }
    Post(WM_SET_STATUS_TEXT, IDS_TRANSFERRING_DATA, 0);
    Post(WM_PART_STEP, PART_STEP_FIRMWARE, 0);
    if (!EraseDevice()) {
        return StopUpdate(UPDATE_ERASE_FAILED);
    }

    log_.WriteLine("Start flashing Tarvik firmware...");
    result = FlashFile(firmwareImagePath_, kFirmwareStartSegment, lastBlockError_);
    if (result == UPDATE_INTERRUPTED) {
        return StopUpdate(result);
    }
    if (result == FLASH_BLOCK_FAILED) {
        log_.WriteLine("Failed to flash Tarvik firmware!");
        return StopUpdate(UPDATE_FIRMWARE_FLASH_FAILED);
    }
    if (result == FLASH_OPEN_FAILED) {
        log_.WriteLine(FileCheckLogLine(updateDetail_.file, kFirmwarePart));
        log_.WriteLine("Failed to open Tarvik firmware file!");
        return StopUpdate(UPDATE_FIRMWARE_OPEN_FAILED);
    }

    if (!dspFirmwarePath_.empty()) {
        Post(WM_PART_STEP, PART_STEP_DSP, 0);
        log_.WriteLine("Start flashing DSP firmware...");
        result = FlashFile(dspFirmwarePath_, kDspStartSegment, lastBlockError_);
        if (result == UPDATE_INTERRUPTED) {
            return StopUpdate(result);
        }
        if (result == FLASH_BLOCK_FAILED) {
            log_.WriteLine("Failed to flash DSP firmware!");
            return StopUpdate(UPDATE_DSP_FLASH_FAILED);
        }
        if (result == FLASH_OPEN_FAILED) {
            log_.WriteLine(FileCheckLogLine(updateDetail_.file, kDspPart));
            log_.WriteLine("Failed to open DSP firmware file!");
            return StopUpdate(UPDATE_DSP_OPEN_FAILED);
        }
    }

    return EndUpdate(FinishUpdate());
}
