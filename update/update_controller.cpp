#include "update/update_controller.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "io/connection_parameters.h"
#include "platform/com_port_map.h"
#include "platform/find_first_file.h"
#include "platform/owner_thread_dispatcher.h"
#include "platform/program_directory.h"
#include "platform/remote_line_address.h"
#include "platform/simulated_time.h"
#include "platform/state_folder.h"
#include "platform/utf8_path.h"
#include "resources/ui_strings.h"
#include "uecp/error_codes.h"
#include "uecp/uecp_frame.h"
#include "update/device_stage.h"
#include "update/display_text.h"
#include "update/firmware_file_check.h"
#include "update/firmware_version.h"
#include "update/flash_address.h"
#include "update/notifications.h"
#include "update/shown_text.h"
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
// Blocks whose replies were in doubt are sent again (the same bytes to the
// same place) from one block at most this many times.
constexpr int kResendsFromOneBlock = 2;
constexpr int kDetectionsAfterReboot = 2;

// Reboot waits of the serial line; a TCP/IP link to the device needs longer.
constexpr uint32_t kSerialStartRebootMs = 2000;
constexpr uint32_t kSerialFinishRebootMs = 6000;
constexpr uint32_t kTcpStartRebootMs = 6500;
constexpr uint32_t kTcpFinishRebootMs = 8000;

constexpr uint16_t kFirmwareStartSegment = kFirmwareFlashStart >> 4;
constexpr uint16_t kDspStartSegment = kDspFlashStart >> 4;

// A finish command that was sent whole and got no clear answer: no answer in
// time, or an answer that was damaged or not the acknowledgement. A refusal,
// or a command that never left, is a failure whatever follows.
bool FinishMayHaveBeenCarriedOut(UECP_IO_Error error) {
    return error == IDS_ERR_READ_TIMEOUT || error == IDS_ERR_NO_ACK || error == IDS_ERR_CRC ||
           error == IDS_ERR_REPLIES_OUT_OF_STEP;
}

// The boot loader acknowledges a written block with its code 14.
constexpr UECP_IO_Error kBlockAcceptedByBios = 28;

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
      m_dispatcher(dispatcher),
      m_alive(std::make_shared<UpdateController*>(this)) {
    m_log.SetProblemHandler([this](const std::string& path, int systemError) {
        Notify([path, systemError](UpdateController& controller) {
            controller.OnLogProblem(path, systemError);
        });
    });
    m_log.SetMovedHandler([this](const std::string& taken, const std::string& used) {
        Notify([taken, used](UpdateController& controller) { controller.OnLogMoved(taken, used); });
    });
    m_handler.UseRemoteLine(&m_remoteLine);
    Start();
}

UpdateController::~UpdateController() {
    JoinWorker();
    Stop();
    m_alive.reset();
    m_log.Close();
}

void UpdateController::JoinWorker() {
    m_worker.Join();
}

void UpdateController::SetTcpAddress(const std::string& address, int port) {
    m_strTcpAddress = address.substr(0, 511);
    m_nTcpPort = port;
}

// ---- notifications -------------------------------------------------------

void UpdateController::Notify(std::function<void(UpdateController&)> call) {
    std::weak_ptr<UpdateController*> target = m_alive;
    m_dispatcher.Post([target, call = std::move(call)] {
        if (const auto controller = target.lock()) {
            call(**controller);
        }
    });
}

void UpdateController::NotifyConnectDone(ConnectOutcome outcome) {
    Notify([outcome](UpdateController& controller) { controller.OnConnectDone(outcome); });
}

void UpdateController::NotifyStatusText(int stringId) {
    Notify([stringId](UpdateController& controller) { controller.OnSetStatusText(stringId); });
}

void UpdateController::NotifyPartStep(PartStep step) {
    Notify([step](UpdateController& controller) { controller.OnPartStep(step); });
}

// ---- workers ---------------------------------------------------------------

void UpdateController::StartWorker(int (UpdateController::*worker)()) {
    JoinWorker();
    m_worker.Start([this, worker] { (this->*worker)(); });
}

// The device is claimed before the log is touched: an updater that finds the
// device in use must leave the other run's log alone.
void UpdateController::ClaimDevice() {
    // A remote line is claimed by the worker, once its server is reached
    // (ClaimRemoteLine).
    if (m_nConnectionType == 0 && !RemoteLineOfComPort(m_nSerialPort).empty()) {
        m_deviceClaim = SerialOpenResult{};
        return;
    }
    // A remote line of a run before is given up with its lock.
    m_remoteLine.Close();
    const std::string device = m_nConnectionType == 0 ? ComPortDevicePath(m_nSerialPort) : "";
    m_deviceClaim = device.empty() ? SerialOpenResult{} : m_deviceLock.Acquire(device);
}

bool UpdateController::ClaimRemoteLine() {
    const std::string remote = m_nConnectionType == 0 ? RemoteLineOfComPort(m_nSerialPort) : "";
    const std::optional<RemoteLineAddress> address =
        remote.empty() ? std::nullopt : ParseRemoteLineAddress(remote);
    if (!address) {
        // A local port, or an address that the open refuses with its reason.
        return true;
    }
    if (m_remoteLine.ConnectedTo(*address) && !m_remoteLine.Lost() && m_deviceLock.Held()) {
        return true;
    }
    m_remoteLine.Close();
    const UECP_IO_Error reached =
        m_remoteLine.Connect(*address, [this](const std::string& reachedEndpoint) {
            return m_deviceLock.Acquire(reachedEndpoint);
        });
    if (reached == IDS_ERR_OK) {
        return true;
    }
    m_deviceLock.Release();
    m_portOpenResult = m_remoteLine.LastOpenResult();
    // Another run's line: its log stays as it is.
    if (m_portOpenResult.status != SerialOpenStatus::kInUse &&
        m_portOpenResult.status != SerialOpenStatus::kLockFailed) {
        m_log.Begin();
        m_log.WriteLine("Remote serial line " + m_remoteLine.NegotiationNote());
    }
    return false;
}

void UpdateController::ReleaseDevice() {
    m_remoteLine.Close();
    m_deviceLock.Release();
}

bool UpdateController::ClaimRefused() const {
    return m_deviceClaim.status == SerialOpenStatus::kInUse ||
           m_deviceClaim.status == SerialOpenStatus::kLockFailed;
}

// The log of the run before is kept as it is until this run reaches the
// device: a port that is missing, no serial port or held by another run ends
// the check without touching either log file.
void UpdateController::StartConnect() {
    JoinWorker();
    ClaimDevice();
    if (ClaimRefused()) {
        m_log.Close();
    } else {
        m_log.OpenOnBegin(RequestedLogFilePath());
    }
    StartWorker(&UpdateController::ConnectWorker);
}

void UpdateController::NoteOpenAttempt(UECP_IO_Error opened) {
    if (opened != IDS_ERR_OK) {
        const SerialOpenStatus why = m_handler.LastOpenResult().status;
        if (why == SerialOpenStatus::kNoSuchDevice || why == SerialOpenStatus::kNotATerminal ||
            why == SerialOpenStatus::kInUse || why == SerialOpenStatus::kAlreadyOpen) {
            return;
        }
    }
    m_log.Begin();
}

void UpdateController::StartUpdate() {
    JoinWorker();
    ClaimDevice();
    // An update always has its log, even after a check that never got to
    // open the port (it normally begins with the check's first open).
    m_log.Begin();
    StartWorker(&UpdateController::UpdateWorker);
}

// ---- firmware files ------------------------------------------------------

std::string UpdateController::GetProgramDirectory() {
    if (!m_bProgramDirectoryKnown) {
        m_strProgramDirectory = ExecutableDirectory();
        m_bProgramDirectoryKnown = true;
    }
    return m_strProgramDirectory;
}

void UpdateController::SetProgramDirectory(const std::string& directory) {
    m_strProgramDirectory = WithTrailingSeparator(directory);
    m_bProgramDirectoryKnown = true;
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
    if (FindFirmwareFile("*.img", m_strFirmwareImagePath, &m_otherImageFiles)) {
        // The name is shown and logged: a control character in it is shown
        // escaped.
        m_strVersionToFlash = ShownSafely(
            BuildVersionText(Utf8FromPath(PathFromUtf8(m_strFirmwareImagePath).filename())));
    } else {
        ShowFirmwareNotFound(IDS_NO_FIRMWARE_FILE);
    }
    if (m_strFirmwareImagePath.empty()) {
        return false;
    }
    if (FindFirmwareFile("*.dsp", m_strDspFirmwarePath, &m_otherDspFiles)) {
        return true;
    }
    return ConfirmWithoutDspFirmware(IDS_NO_DSP_FILE);
}

namespace {

// Whether the file read holds the bytes expected (any, when none are); when not,
// `refusal` says so.
bool DigestAsExpected(const FileCheck& check, const FirmwareSnapshot& read,
                      const std::string& expected, FileCheck& refusal) {
    if (expected.empty() || read.sha256 == expected) {
        return true;
    }
    refusal = check;
    refusal.problem = FileProblem::kChanged;
    refusal.sha256 = read.sha256;
    return false;
}

}  // namespace

UpdateResult UpdateController::CheckFirmwareFiles(FileCheck& refusal, FirmwareSnapshot* image,
                                                  FirmwareSnapshot* dsp) const {
    FirmwareSnapshot imageRead;
    const FileCheck imageCheck =
        CheckFirmwareFile(m_strFirmwareImagePath, kFirmwareStartSegment, imageRead);
    if (imageCheck.problem != FileProblem::kNone) {
        refusal = imageCheck;
        return UPDATE_FIRMWARE_OPEN_FAILED;
    }
    if (!DigestAsExpected(imageCheck, imageRead, m_strExpectedImageSha256, refusal)) {
        return UPDATE_FIRMWARE_OPEN_FAILED;
    }
    FirmwareSnapshot dspRead;
    if (m_strDspFirmwarePath.empty() && !m_strExpectedDspSha256.empty()) {
        refusal = FileCheck{};
        refusal.problem = FileProblem::kMissing;
        refusal.path = m_strProgramDirectory + "*.dsp";
        return UPDATE_DSP_OPEN_FAILED;
    }
    if (!m_strDspFirmwarePath.empty()) {
        const FileCheck dspCheck =
            CheckFirmwareFile(m_strDspFirmwarePath, kDspStartSegment, dspRead);
        if (dspCheck.problem != FileProblem::kNone) {
            refusal = dspCheck;
            return UPDATE_DSP_OPEN_FAILED;
        }
        if (!DigestAsExpected(dspCheck, dspRead, m_strExpectedDspSha256, refusal)) {
            return UPDATE_DSP_OPEN_FAILED;
        }
        const FileCheck overlap =
            CheckFlashOverlap(imageCheck, kDspStartSegment, m_strDspFirmwarePath);
        if (overlap.problem != FileProblem::kNone) {
            refusal = overlap;
            return UPDATE_FIRMWARE_OPEN_FAILED;
        }
        const FileCheck dspCover = CheckErasedCover(dspCheck, true);
        if (dspCover.problem != FileProblem::kNone) {
            refusal = dspCover;
            return UPDATE_DSP_OPEN_FAILED;
        }
    }
    // Without a DSP file the erase leaves the DSP firmware's flash as it is: a
    // block written there would fail its verify on an erased device, after the
    // old firmware is gone, however often the run is repeated.
    const FileCheck imageCover = CheckErasedCover(imageCheck, !m_strDspFirmwarePath.empty());
    if (imageCover.problem != FileProblem::kNone) {
        refusal = imageCover;
        return UPDATE_FIRMWARE_OPEN_FAILED;
    }
    if (image != nullptr) {
        *image = std::move(imageRead);
    }
    if (dsp != nullptr) {
        *dsp = std::move(dspRead);
    }
    return UPDATE_OK;
}

// ---- log -------------------------------------------------------------------

std::string UpdateController::LogFilePath() {
    const std::string written = m_log.WrittenPath();
    return written.empty() ? RequestedLogFilePath() : written;
}

std::string UpdateController::RequestedLogFilePath() {
    if (!m_strLogFilePath.empty()) {
        return m_strLogFilePath;
    }
    const std::string programDirectory = GetProgramDirectory();
    if (!CanCreateFilesIn(programDirectory)) {
        // An installed program's folder belongs to the system, not to its user.
        const std::string stateFolder = UserStateFolder();
        if (!stateFolder.empty()) {
            return stateFolder + kLogFileName;
        }
    }
    return programDirectory + kLogFileName;
}

void UpdateController::OpenLogFile() {
    m_log.Open(RequestedLogFilePath());
}

void UpdateController::LogFrame(const uint8_t* frame, int length, IODirection direction) {
    m_log.WriteLine(FrameLine(frame, length, direction));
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
        m_log.WriteLine("Use TCP/IP connection");
        m_handler.SetTcpParameters(tcp);
    } else {
        SerialConnectionParameters serial;
        serial.comPort = static_cast<uint8_t>(m_nSerialPort & 0xFF);
        serial.lineSettings.SetBaudRate(rate);
        serial.readTimeoutMs = timeoutMs;
        serial.sendTimeoutMs = timeoutMs;
        m_log.WriteLine("Use Serial connection with " + std::to_string(rate) + " baud");
        m_handler.SetSerialParameters(serial);
    }
    const UECP_IO_Error error = m_handler.Open();
    NoteOpenAttempt(error);
    LogRemoteLineNote();
    if (error == IDS_ERR_OK) {
        m_bPortOpened = true;
        m_log.WriteLine("Connection opened successfully!");
        return true;
    }
    m_log.WriteLine("Failed to open connection: " + GetErrorText(error));
    return false;
}

void UpdateController::NoteLostRemoteLine() {
    std::string lost = m_handler.LostRemoteLine();
    if (lost.empty() && RemoteLineFailed()) {
        lost = m_handler.LastOpenResult().devicePath;
    }
    if (!lost.empty()) {
        m_updateDetail.remoteLineLost = lost;
        m_log.WriteLine("Remote serial line " + lost +
                        ": the connection to the device server was lost");
    }
}

bool UpdateController::NoteSilentRemoteLine() {
    if (!m_remoteLine.Connected() || m_remoteLine.Lost() || !m_remoteLine.Unanswered()) {
        return false;
    }
    m_updateDetail.remoteLineSilent = m_remoteLine.LastOpenResult().devicePath;
    return !m_updateDetail.remoteLineSilent.empty();
}

bool UpdateController::RemoteLineFailed() const {
    switch (m_handler.LastOpenResult().status) {
        case SerialOpenStatus::kRemoteUnreachable:
        case SerialOpenStatus::kRemoteNoRfc2217:
        case SerialOpenStatus::kRemoteClosed:
        case SerialOpenStatus::kRemoteNameNotFound:
        case SerialOpenStatus::kRemoteLookupFailed:
        case SerialOpenStatus::kRemoteLost:
            return true;
        default:
            return false;
    }
}

void UpdateController::LogRemoteLineNote() {
    if (!m_handler.LastOpenNote().empty()) {
        m_log.WriteLine("Remote serial line " + m_handler.LastOpenNote());
    }
}

UECP_IO_Error UpdateController::TryBaudRate(int rate) {
    SerialConnectionParameters serial;
    serial.comPort = static_cast<uint8_t>(m_nSerialPort & 0xFF);
    serial.lineSettings.SetBaudRate(rate);
    serial.readTimeoutMs = static_cast<uint32_t>((kDefaultBaudRate / rate + 1) * 100);
    m_handler.SetSerialParameters(serial);
    const UECP_IO_Error opened = m_handler.Open();
    NoteOpenAttempt(opened);
    LogRemoteLineNote();
    if (opened != IDS_ERR_OK) {
        return opened;
    }
    m_bPortOpened = true;
    m_log.WriteLine("Trying baud rate " + std::to_string(rate) + "...");

    std::string version;
    UECP_IO_Error error;
    if (rate == kBiosBaudRate) {
        error = m_handler.ReadBiosVersion(version);
        if (error == IDS_ERR_OK) {
            m_strCurrentVersion = version;
        }
    } else {
        error = m_handler.ReadFirmwareVersion(version, 0);
        if (error == IDS_ERR_OK) {
            m_strCurrentVersion =
                (!version.empty() && version[0] == 'V') ? version.substr(1) : version;
        }
    }
    m_handler.Close();
    return error;
}

UECP_IO_Error UpdateController::DetectBaudRate() {
    m_log.WriteLine("Detecting baud rate...");
    m_bBios = false;
    m_nBaudRate = kBiosBaudRate;
    UECP_IO_Error error = TryBaudRate(kBiosBaudRate);
    if (error == IDS_ERR_OK) {
        m_bBios = true;
        return IDS_ERR_OK;
    }
    for (const int rate : kFirmwareBaudRates) {
        if (m_stop.Requested() || RemoteLineFailed()) {
            break;
        }
        m_nBaudRate = rate;
        error = TryBaudRate(rate);
        if (error == IDS_ERR_OK) {
            m_log.WriteLine("Detected baud rate: " + std::to_string(rate));
            return IDS_ERR_OK;
        }
    }
    m_nBaudRate = kDefaultBaudRate;
    return error;
}

int UpdateController::ConnectWorker() {
    m_portOpenResult = SerialOpenResult{};
    m_bPortOpened = false;
    // The device found now may not be the one of an earlier run.
    m_handler.ForgetSequenceCounterEcho();
    m_handler.ForgetOwedReplies();
    if (m_nConnectionType != 0) {
        NotifyConnectDone(CONNECT_NONE);
        return 0;
    }
    if (ClaimRefused()) {
        m_portOpenResult = m_deviceClaim;
        NotifyConnectDone(CONNECT_FAILED);
        return 0;
    }
    if (!ClaimRemoteLine()) {
        NotifyConnectDone(CONNECT_FAILED);
        return 0;
    }
    // The connect worker's own status text travels like the notifications, so
    // that no worker ever touches the front end directly.
    Notify(
        [](UpdateController& controller) { controller.OnConnectStarted(IDS_DETECTING_BAUD_RATE); });
    const UECP_IO_Error detected = DetectBaudRate();
    if (detected != IDS_ERR_OK) {
        ReleaseDevice();
    }
    if (detected != IDS_ERR_OK && m_stop.Requested()) {
        // Said where the front end learns it, after the lines of every frame.
        Notify([](UpdateController& controller) {
            controller.m_log.WriteLine("Connection check interrupted.");
            controller.OnConnectDone(CONNECT_INTERRUPTED);
        });
    } else if (detected != IDS_ERR_OK) {
        // The transport that failed is gone; the handler kept why its port did not open.
        m_portOpenResult = m_handler.LastOpenResult();
        NotifyConnectDone(CONNECT_FAILED);
    } else if (m_bBios) {
        m_log.WriteLine("Detected baud rate is 115200");
        m_log.WriteLine("-> Bios is running");
        m_log.WriteLine("");
        NotifyConnectDone(CONNECT_BIOS);
    } else {
        m_log.WriteLine("Current firmware version:  " + m_strCurrentVersion);
        m_log.WriteLine("Firmware version to flash: " + m_strVersionToFlash);
        m_log.WriteLine("");
        NotifyConnectDone(CONNECT_FIRMWARE);
    }
    return 0;
}

// ---- flash procedure -------------------------------------------------------

UpdateResult UpdateController::EnterBios() {
    m_log.WriteLine("Connecting Tarvik...");
    if (!OpenConnection(m_nBaudRate, false)) {
        return UPDATE_NO_CONNECTION;
    }
    m_log.WriteLine("Sending 'Start Firmware Update' command");
    const UECP_IO_Error error = m_handler.StartFirmwareUpdate();
    m_handler.Close();
    if (error != IDS_ERR_OK) {
        return UPDATE_START_FAILED;
    }
    m_stage = DeviceStage::kInBios;
    m_log.WriteLine("Awaiting Reboot...");
    // A stop asked for now still waits the restart out: until the boot loader
    // is up the device takes no request, so a run ended at once would say that
    // the Bios waits while a rerun started straight away found nothing there.
    SleepMilliseconds(m_nConnectionType != 0 ? kTcpStartRebootMs : kSerialStartRebootMs);
    return m_stop.Requested() ? UPDATE_INTERRUPTED : UPDATE_OK;
}

UpdateResult UpdateController::ConnectBios() {
    m_log.WriteLine("Connecting Bios...");
    NotifyStatusText(IDS_CONNECTING_BIOS);
    if (!OpenConnection(kBiosBaudRate, false)) {
        return UPDATE_NO_BIOS_CONNECTION;
    }
    m_log.WriteLine("Check, that the Tarvik is ready...");
    // Each failed probe counts as its whole answer time-out plus the pause;
    // the time is counted, not measured.
    const uint32_t probeCostMs =
        (m_nConnectionType != 0 ? TcpConnectionParameters().readTimeoutMs : kNormalTimeoutMs) +
        kBiosProbePauseMs;
    uint32_t countedMs = 0;
    for (;;) {
        std::string version;
        const UECP_IO_Error probe = m_handler.ReadBiosVersion(version);
        if (probe == IDS_ERR_OK) {
            m_log.WriteLine("Tarvik is ready");
            return UPDATE_OK;
        }
        if (probe == IDS_ERR_LINE_LOST) {
            return UPDATE_BIOS_SILENT;
        }
        if (!m_stop.Wait(kBiosProbePauseMs)) {
            return UPDATE_INTERRUPTED;
        }
        countedMs += probeCostMs;
        if (countedMs >= kBiosProbeLimitMs) {
            m_log.WriteLine("No answer from Bios!");
            return UPDATE_BIOS_SILENT;
        }
    }
}

bool UpdateController::EraseDevice() {
    m_handler.Close();
    if (!OpenConnection(kBiosBaudRate, true)) {
        return false;
    }
    m_log.WriteLine("Erase Flash...");
    m_stage = DeviceStage::kFlashChanged;
    // A failed erase ends the run: blocks written over flash that may not be
    // erased do not verify, or verify into a mix of old and new firmware. And an
    // acknowledgement that comes after its wait would arrive on the data
    // connection, whose first block carries the same sequence counter 0 as the
    // first erase request. A stop ends the sequence too.
    const int parts = ErasePartCount(!m_strDspFirmwarePath.empty());
    for (int part = 0; part < parts; ++part) {
        const UECP_IO_Error error = m_handler.EraseFlash(static_cast<uint8_t>(part));
        if (error != IDS_ERR_OK) {
            m_updateDetail.erasePart = part;
            m_updateDetail.eraseError = error;
            m_log.WriteLine("Failed to erase flash part " + std::to_string(part) + ": " +
                            GetErrorText(error));
            m_handler.Close();
            return false;
        }
        if (!m_stop.Wait(kErasePauseMs)) {
            break;
        }
    }
    m_handler.Close();
    return !m_stop.Requested() && OpenConnection(kBiosBaudRate, false);
}

// The bytes are those the check read: the file on disk is not read again, so
// a file changed, cut, grown or replaced meanwhile changes nothing that is sent.
//
// A block counts as written only when its acceptance was taken with nothing in
// doubt. Once the handler has given up a reply (it may still come and be taken
// for a later block's) or has seen one come out of step, the blocks from the
// one whose request was first in doubt are unproven: the pass stops, the line
// is let fall quiet, and they are sent again (the same bytes to the same
// place, which the boot loader's flash takes, as it takes a block's repeated
// attempts) until a pass reaches the end of the part with nothing in doubt.
// A pass that falls into doubt again at the same block gives up after a few.
UpdateResult UpdateController::FlashFile(const FirmwareSnapshot& file, uint16_t startSegment,
                                         UECP_IO_Error& lastBlockError) {
    const std::size_t length = file.bytes.size();
    const std::size_t blocks = BlockCount(length);
    // The range is the number of blocks sent, one step each, also for a file
    // of whole blocks, so that the count, the bar and the time left end full.
    const int range = static_cast<int>(blocks);
    Notify([range](UpdateController& controller) { controller.OnProgressRange(range); });

    if (blocks == 0) {
        return UPDATE_OK;
    }
    // What was in doubt before the part concerns none of its blocks.
    if (m_handler.RepliesUnproven()) {
        m_handler.AwaitQuietLine();
    }
    // The handler's number of each block's first request.
    std::vector<uint64_t> firstRequest(blocks, 0);
    std::size_t stepped = 0;
    std::size_t resendFrom = blocks;
    int resends = 0;
    std::size_t index = 0;
    for (;;) {
        bool accepted = true;
        for (; index < blocks; ++index) {
            if (m_stop.Requested()) {
                return UPDATE_INTERRUPTED;
            }
            if (index == stepped) {
                ++stepped;
                Notify([](UpdateController& controller) { controller.OnProgressStep(); });
            }
            firstRequest[index] = m_handler.RequestsSent();
            accepted = SendDataBlock(file, startSegment, index, lastBlockError);
            if (!accepted || m_handler.RepliesUnproven()) {
                break;
            }
        }
        if (!accepted && lastBlockError == IDS_ERR_LINE_LOST) {
            return FLASH_BLOCK_FAILED;
        }
        // A block refused for good fails the part unless replies were out of
        // step, when the refusal may have been another block's. A line that
        // goes away after the last block is left to the next request to say.
        if (m_handler.ProveRepliesInStep() || (!accepted && !m_handler.RepliesOutOfStep())) {
            return accepted ? UPDATE_OK : FLASH_BLOCK_FAILED;
        }
        // The block whose attempts include the first unproven request.
        const std::size_t last = std::min(index, blocks - 1);
        std::size_t from = 0;
        while (from < last && firstRequest[from + 1] <= m_handler.UnprovenSince()) {
            ++from;
        }
        const bool outOfStep = m_handler.RepliesOutOfStep();
        const BlockAddress address = BlockAddressAt(startSegment, from);
        char line[96];
        if (from != resendFrom) {
            resendFrom = from;
            resends = 0;
        }
        if (++resends > kResendsFromOneBlock) {
            lastBlockError = IDS_ERR_REPLIES_OUT_OF_STEP;
            std::snprintf(line, sizeof(line),
                          outOfStep ? "Replies out of step again since data block at %04X:%04X"
                                    : "Replies in doubt again since data block at %04X:%04X",
                          address.segment, address.offset);
            m_log.WriteLine(line);
            return FLASH_BLOCK_FAILED;
        }
        std::snprintf(line, sizeof(line),
                      outOfStep
                          ? "Replies out of step: sending the data blocks from %04X:%04X again"
                          : "Replies in doubt: sending the data blocks from %04X:%04X again",
                      address.segment, address.offset);
        m_log.WriteLine(line);
        m_handler.AwaitQuietLine();
        index = from;
    }
}

bool UpdateController::SendDataBlock(const FirmwareSnapshot& file, uint16_t startSegment,
                                     std::size_t index, UECP_IO_Error& lastBlockError) {
    const std::size_t done = index * kFlashBlockSize;
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(kFlashBlockSize), file.bytes.size() - done);
    const BlockAddress address = BlockAddressAt(startSegment, index);
    for (int attempt = 1; attempt <= kBlockAttempts; ++attempt) {
        if (attempt > 1) {
            char line[64];
            std::snprintf(line, sizeof(line), "%d. retry sending of data block at %04X:%04X",
                          attempt - 1, address.segment, address.offset);
            m_log.WriteLine(line);
        }
        lastBlockError = m_handler.WriteDataBlock(
            static_cast<uint8_t>(count), file.bytes.data() + done, address.segment, address.offset);
        if (lastBlockError == IDS_ERR_OK || lastBlockError == kBlockAcceptedByBios) {
            return true;
        }
        // A port that went away takes no further attempt.
        if (lastBlockError == IDS_ERR_LINE_LOST) {
            return false;
        }
    }
    return false;
}

UpdateResult UpdateController::FinishUpdate() {
    m_log.WriteLine("Send 'Finish Flash Programming' command...");
    NotifyStatusText(IDS_FINALIZING);
    NotifyPartStep(PART_STEP_DONE);
    const UECP_IO_Error error = m_handler.FinishFlashProgramming();
    m_handler.Close();
    // Without its acknowledgement the command may still have been carried out:
    // the device restarts with its new firmware whether or not its answer
    // arrives in time. Only the device found again says which.
    const bool unconfirmed = error != IDS_ERR_OK && FinishMayHaveBeenCarriedOut(error);
    if (error != IDS_ERR_OK && !unconfirmed) {
        return UPDATE_FINISH_FAILED;
    }
    if (unconfirmed) {
        m_log.WriteLine("No acknowledgement of the finish command (" + GetErrorText(error) +
                        "): looking for the restarted Tarvik");
    } else {
        m_stage = DeviceStage::kFlashComplete;
    }
    m_log.WriteLine("Awaiting Reboot...");
    if (!m_stop.Wait(m_nConnectionType != 0 ? kTcpFinishRebootMs : kSerialFinishRebootMs)) {
        return UPDATE_INTERRUPTED;
    }
    for (int detection = 0; detection < kDetectionsAfterReboot; ++detection) {
        if (DetectBaudRate() == IDS_ERR_OK) {
            if (unconfirmed) {
                return UnconfirmedFinishResult();
            }
            // Found, but the boot loader answered: the new firmware did not start.
            m_updateDetail.backInBios = m_bBios;
            return m_bBios ? UPDATE_BACK_IN_BIOS : UPDATE_OK;
        }
        if (m_stop.Requested()) {
            return UPDATE_INTERRUPTED;
        }
    }
    return unconfirmed ? UPDATE_FINISH_FAILED : UPDATE_RECONNECT_FAILED;
}

// The device was found again after a finish command that was not
// acknowledged. Every block was acknowledged before the command was sent, so
// a device that runs firmware of the version to flash restarted with the
// complete image: the update is done. The boot loader still answering means
// the command was not carried out; firmware of another version proves nothing.
UpdateResult UpdateController::UnconfirmedFinishResult() {
    if (m_bBios) {
        m_log.WriteLine("The Bios still answers: the finish command was not carried out");
        return UPDATE_FINISH_FAILED;
    }
    const std::string expected =
        VersionFromFileName(Utf8FromPath(PathFromUtf8(m_strFirmwareImagePath).filename()));
    if (!expected.empty() && SameVersion(m_strCurrentVersion, expected)) {
        m_stage = DeviceStage::kFlashComplete;
        m_log.WriteLine("The Tarvik runs the version to flash: the finish command was carried out");
        return UPDATE_OK;
    }
    // Where it is, not what its flash holds.
    m_stage = DeviceStage::kFirmwareRunning;
    m_log.WriteLine("The Tarvik runs firmware version " + ShownSafely(m_strCurrentVersion) +
                    ", not the version to flash: the finish command is not confirmed");
    return UPDATE_FINISH_FAILED;
}

int UpdateController::StopUpdate(UpdateResult result) {
    NotifyPartStep(PART_STEP_DONE);
    m_handler.Close();
    return EndUpdate(result);
}

// The port failed or hung up under the last connection, or, opened before in
// this run, it was not there any more when the next connection was opened.
bool UpdateController::PortWentAway() const {
    return m_nConnectionType == 0 &&
           (m_handler.LineLost() || !m_updateDetail.remoteLineLost.empty() ||
            (m_bPortOpened &&
             m_handler.LastOpenResult().status == SerialOpenStatus::kNoSuchDevice));
}

// A run that was asked to stop and did not get to its end says so, whatever
// step it stopped in, and what it left the device in.
int UpdateController::EndUpdate(UpdateResult result) {
    std::string interruptedLine;
    if (result != UPDATE_OK && m_stop.Requested()) {
        result = UPDATE_INTERRUPTED;
        interruptedLine = InterruptedLogLine(m_stage);
    }
    // A port that went away is said where the run ends, naming the port, and
    // so is a remote line whose device server went away, also after the
    // transfer, or that stayed connected with nothing coming back.
    std::vector<std::string> endLines;
    if (result != UPDATE_OK && result != UPDATE_INTERRUPTED) {
        NoteLostRemoteLine();
        if (PortWentAway()) {
            m_updateDetail.portLost = true;
            m_updateDetail.lostAfterTransfer = m_stage == DeviceStage::kFlashComplete;
            endLines.push_back(PortWentAwayText(m_nSerialPort, "en"));
        } else if (NoteSilentRemoteLine()) {
            endLines.push_back(SilentRemoteLineText(m_updateDetail.remoteLineSilent, "en"));
        }
    }
    ReleaseDevice();
    // The log tells how the run ended where the front end learns it, on the
    // owner thread, after the lines of every frame.
    const UECP_IO_Error blockError = m_nLastBlockError;
    Notify([result, blockError, interruptedLine, endLines](UpdateController& controller) {
        if (!interruptedLine.empty()) {
            controller.m_log.WriteLine(interruptedLine);
        }
        for (const std::string& line : endLines) {
            controller.m_log.WriteLine(line);
        }
        if (result == UPDATE_OK) {
            controller.m_log.WriteLine("Update finished successfully.");
            controller.m_log.WriteLine("New firmware version:  " + controller.m_strCurrentVersion);
        } else if (result == UPDATE_BACK_IN_BIOS) {
            controller.m_log.WriteLine(
                "The Tarvik came back in its boot loader (Bios version " +
                controller.m_strCurrentVersion +
                "): the new firmware is not running. Power-cycle the Tarvik, then run the "
                "update again.");
        }
        controller.OnUpdateDone(result, blockError);
    });
    return 0;
}

// Several candidates: the first by name is used, and the log says so.
void UpdateController::LogOtherFiles(const std::string& chosen,
                                     const std::vector<std::string>& others) {
    const std::string line = OtherFilesText(chosen, others, "en");
    if (!line.empty()) {
        m_log.WriteLine(line);
    }
}

int UpdateController::UpdateWorker() {
    m_nLastBlockError = IDS_ERR_OK;
    m_handler.ForgetLostRemoteLine();
    m_updateDetail = UpdateDetail{};
    m_stage = m_bBios ? DeviceStage::kInBios : DeviceStage::kFirmwareRunning;
    if (ClaimRefused()) {
        m_portOpenResult = m_deviceClaim;
        return StopUpdate(m_bBios ? UPDATE_NO_BIOS_CONNECTION : UPDATE_NO_CONNECTION);
    }
    if (!ClaimRemoteLine()) {
        // The line of the check is gone, or another run has it now.
        if (m_portOpenResult.status != SerialOpenStatus::kInUse &&
            m_portOpenResult.status != SerialOpenStatus::kLockFailed) {
            m_updateDetail.remoteLineLost = m_portOpenResult.devicePath;
        }
        return StopUpdate(m_bBios ? UPDATE_NO_BIOS_CONNECTION : UPDATE_NO_CONNECTION);
    }
    LogOtherFiles(m_strFirmwareImagePath, m_otherImageFiles);
    LogOtherFiles(m_strDspFirmwarePath, m_otherDspFiles);
    // A file that cannot be flashed whole is refused before the device is
    // touched: nothing is started, erased or written for it.
    // What the check read is what is flashed.
    m_firmwareImage = FirmwareSnapshot{};
    m_dspFirmware = FirmwareSnapshot{};
    const UpdateResult refused =
        CheckFirmwareFiles(m_updateDetail.file, &m_firmwareImage, &m_dspFirmware);
    if (refused != UPDATE_OK) {
        const bool dsp = refused == UPDATE_DSP_OPEN_FAILED;
        m_log.WriteLine(FileCheckLogLine(m_updateDetail.file, dsp ? kDspPart : kFirmwarePart));
        m_log.WriteLine(dsp ? "Failed to open DSP firmware file!"
                            : "Failed to open Tarvik firmware file!");
        return StopUpdate(refused);
    }
    m_log.WriteLine(FirmwareSnapshotLogLine("Firmware image", m_firmwareImage));
    if (!m_strDspFirmwarePath.empty()) {
        m_log.WriteLine(FirmwareSnapshotLogLine("DSP firmware", m_dspFirmware));
    }
    Notify([](UpdateController& controller) { controller.OnDeviceTouched(); });
    if (!m_bBios) {
        const UpdateResult result = EnterBios();
        if (result != UPDATE_OK) {
            return StopUpdate(result);
        }
    }
    UpdateResult result = ConnectBios();
    if (result != UPDATE_OK) {
        return StopUpdate(result);
    }
    NotifyStatusText(IDS_TRANSFERRING_DATA);
    NotifyPartStep(PART_STEP_FIRMWARE);
    if (!EraseDevice()) {
        return StopUpdate(UPDATE_ERASE_FAILED);
    }

    m_log.WriteLine("Start flashing Tarvik firmware...");
    result = FlashFile(m_firmwareImage, kFirmwareStartSegment, m_nLastBlockError);
    if (result == UPDATE_INTERRUPTED) {
        return StopUpdate(result);
    }
    if (result == FLASH_BLOCK_FAILED) {
        m_log.WriteLine("Failed to flash Tarvik firmware!");
        return StopUpdate(UPDATE_FIRMWARE_FLASH_FAILED);
    }

    if (!m_strDspFirmwarePath.empty()) {
        NotifyPartStep(PART_STEP_DSP);
        m_log.WriteLine("Start flashing DSP firmware...");
        result = FlashFile(m_dspFirmware, kDspStartSegment, m_nLastBlockError);
        if (result == UPDATE_INTERRUPTED) {
            return StopUpdate(result);
        }
        if (result == FLASH_BLOCK_FAILED) {
            m_log.WriteLine("Failed to flash DSP firmware!");
            return StopUpdate(UPDATE_DSP_FLASH_FAILED);
        }
    }

    return EndUpdate(FinishUpdate());
}
