#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "io/io_frame_log.h"
#include "io/rfc2217_connection.h"
#include "platform/device_lock.h"
#include "platform/serial_open_result.h"
#include "platform/thread.h"
#include "uecp/dravo_message_handler.h"
#include "update/device_stage.h"
#include "update/firmware_snapshot.h"
#include "update/notifications.h"
#include "update/stop_request.h"
#include "update/update_detail.h"
#include "update/update_log.h"
#include "update/update_result.h"

class OwnerThreadDispatcher;

// Carries out update runs: finds the firmware files, checks the connection
// (baud-rate detection), re-flashes the device, and logs every phase and
// every frame on the wire. It knows no window: a front end derives from it,
// chooses the connection, implements the two questions of firmware discovery
// and receives the workers' notifications on its own thread (the thread that
// owns `dispatcher`) through the On... handlers.
//
// At most one worker runs at a time; the front end starts one only after the
// previous one's final notification. The destructor waits for a running
// worker, so the controller is never destroyed under one; a front end whose
// handlers use its own members should call JoinWorker() in its destructor.
//
// One run owns its serial device from the start of the connection check to
// the end of the update (see DeviceLock): a second updater on the same device
// is told that the port is in use and sends nothing, and a run that cannot
// take the lock at all sends nothing either. The device is given up
// when the check fails, when the update ends, on ReleaseDevice() and when the
// controller goes. A remote serial line (RFC 2217) is owned the same way, and
// more: the run keeps one connection to its device server from the check to
// the end of the update, so that no other client takes the server's port
// while the device restarts, and the lock is named after the address the
// server was reached at (a host name and its address are one device).
class UpdateController : public IOFrameLog {
public:
    explicit UpdateController(OwnerThreadDispatcher& dispatcher);
    ~UpdateController();

    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Connection choice, read each time a connection is opened.
    void SetConnectionType(int connectionType) { m_nConnectionType = connectionType; }
    void SetSerialPort(int serialPort) { m_nSerialPort = serialPort; }
    void SetTcpAddress(const std::string& address, int port);
    int SerialPort() const { return m_nSerialPort; }

    // Front-end operations (owner thread).
    void StartConnect();
    void StartUpdate();
    void JoinWorker();
    // Gives up the device after a check that the user does not follow with an
    // update (the wizard goes back to its first page).
    void ReleaseDevice();

    // Asks a running worker to stop at its next safe point (any thread; a
    // signal watcher). It ends with its final notification as always: an
    // interrupted check with CONNECT_INTERRUPTED, an interrupted update with
    // UPDATE_INTERRUPTED; StageReached() then tells what state it left the
    // device in. A request made while no worker runs stops the next one.
    void RequestStop() { m_stop.Request(); }

    // Firmware files and the log (owner thread).
    std::string GetProgramDirectory();
    void SetProgramDirectory(const std::string& directory);
    // The first match by name, so that the choice does not depend on the file
    // system; the names of the other matches go to `others` when given.
    bool FindFirmwareFile(const char* pattern, std::string& path,
                          std::vector<std::string>* others = nullptr);
    bool DiscoverFirmwareFiles();
    // Whether the discovered files can be flashed: UPDATE_OK, or the part's
    // file-error result (10, 12) with the file and the reason in `refusal`.
    // Sends nothing; the update worker runs it before its first request and
    // flashes the snapshots it took (`dsp` stays empty without a DSP file).
    UpdateResult CheckFirmwareFiles(FileCheck& refusal, FirmwareSnapshot* image = nullptr,
                                    FirmwareSnapshot* dsp = nullptr) const;
    // The SHA-256 that the files must have (empty: any): a run of several
    // devices checked the files once and hands each device's run a copy, which
    // is refused (kChanged) unless it holds exactly those bytes.
    void ExpectFirmwareDigests(std::string image, std::string dsp) {
        m_strExpectedImageSha256 = std::move(image);
        m_strExpectedDspSha256 = std::move(dsp);
    }
    void SetLogFilePath(const std::string& path) { m_strLogFilePath = path; }
    // The file that holds the latest run's log once it has begun: the log
    // asked for, or the name of its own that the run took because another run
    // holds that one (OnLogMoved). Before, the log asked for: the path set,
    // else TarvikUpdaterLog.txt in the program folder when files can be made
    // there, else in the user's state folder (UserStateFolder).
    std::string LogFilePath();
    void OpenLogFile();
    // Whether the log holds every line of the latest run so far: it could be
    // opened and nothing written since has failed. A front end names the log
    // file only then.
    bool LogFileWritten() { return m_log.IsOpen(); }
    void LogFrame(const uint8_t* frame, int length, IODirection direction) override;

    // Run state; read by the front end after the notification announcing it.
    int BaudRate() const { return m_nBaudRate; }
    bool Bios() const { return m_bBios; }
    const std::string& CurrentVersion() const { return m_strCurrentVersion; }
    const std::string& VersionToFlash() const { return m_strVersionToFlash; }
    const std::string& FirmwareImagePath() const { return m_strFirmwareImagePath; }
    const std::string& DspFirmwarePath() const { return m_strDspFirmwarePath; }
    // Further "*.img" and "*.dsp" files that discovery found and did not choose.
    const std::vector<std::string>& OtherImageFiles() const { return m_otherImageFiles; }
    const std::vector<std::string>& OtherDspFiles() const { return m_otherDspFiles; }
    // What the last update found out beyond its result; read after OnUpdateDone.
    const UpdateDetail& LastUpdateDetail() const { return m_updateDetail; }
    // The files as the last update read them (empty when it refused them or
    // there was no DSP file); read after OnUpdateDone.
    const FirmwareSnapshot& FlashedImage() const { return m_firmwareImage; }
    const FirmwareSnapshot& FlashedDspFirmware() const { return m_dspFirmware; }
    // Why the latest connection check could not open the serial port; kOk when
    // the port opened (a silent device) or no serial port was tried.
    const SerialOpenResult& PortOpenResult() const { return m_portOpenResult; }
    // The device lock's file (Windows: object name) that the latest claim
    // tried; names the lock when PortOpenResult() is kLockFailed.
    const std::string& DeviceLockName() const { return m_deviceLock.LockName(); }
    // Any thread: a second interruption tells from it where the device was left
    // while the worker still runs.
    DeviceStage StageReached() const { return m_stage.load(); }

    Dravo_UECPMessageHandler& Handler() { return m_handler; }

    // Step operations, run on the worker thread.
    bool OpenConnection(int rate, bool longTimeouts);
    UECP_IO_Error TryBaudRate(int rate);
    // The line that names a remote serial line and what its server agreed to.
    void LogRemoteLineNote();
    // The device server of a remote line was not reached or would not give the
    // line: every other rate would fail alike, each after its own time-outs.
    bool RemoteLineFailed() const;
    // After a failed step: names the remote line in the log and in the update's
    // detail when its device server went away during the run.
    void NoteLostRemoteLine();
    // After a failed step on a remote line that is still connected: names the
    // line in the update's detail when nothing came back to the last request,
    // so that a stopped device server is not taken for the device alone.
    // True when it did.
    bool NoteSilentRemoteLine();
    UECP_IO_Error DetectBaudRate();
    UpdateResult EnterBios();
    UpdateResult ConnectBios();
    bool EraseDevice();
    UpdateResult FlashFile(const FirmwareSnapshot& file, uint16_t startSegment,
                           UECP_IO_Error& lastBlockError);
    // The block at `index` of the file, with its attempts; true when accepted.
    bool SendDataBlock(const FirmwareSnapshot& file, uint16_t startSegment, std::size_t index,
                       UECP_IO_Error& lastBlockError);
    UpdateResult FinishUpdate();
    UpdateResult UnconfirmedFinishResult();
    int ConnectWorker();
    int UpdateWorker();

protected:
    // The two message boxes of firmware discovery, shown in the front end's
    // language: string 219 as an error (no image), string 208 as a question
    // (no DSP file; true goes on without it).
    virtual void ShowFirmwareNotFound(int stringId) = 0;
    virtual bool ConfirmWithoutDspFirmware(int stringId) = 0;

    // Notifications, delivered on the owner thread in posting order. Each
    // worker ends with exactly one OnConnectDone or OnUpdateDone.
    virtual void OnConnectStarted(int /*statusTextId*/) {}
    virtual void OnConnectDone(ConnectOutcome /*outcome*/) {}
    virtual void OnSetStatusText(int /*stringId*/) {}
    virtual void OnPartStep(PartStep /*step*/) {}
    virtual void OnProgressRange(int /*blocks*/) {}
    virtual void OnProgressStep() {}
    // blockError: the last data-block request's error, IDS_ERR_OK when none failed.
    virtual void OnUpdateDone(UpdateResult /*result*/, UECP_IO_Error /*blockError*/) {}
    // The update has checked and read its files (FlashedImage) and is about to
    // send its first request: from here on its attempt is recorded, however
    // the run ends.
    virtual void OnDeviceTouched() {}
    // The log could not be opened or written; told once per connection check,
    // on the owner thread. The run goes on without it.
    virtual void OnLogProblem(const std::string& /*path*/, int /*systemError*/) {}
    // The log asked for (`taken`) is another run's: this run writes its log to
    // `used` beside it. Told once per connection check, on the owner thread.
    virtual void OnLogMoved(const std::string& /*taken*/, const std::string& /*used*/) {}

    void WriteLog(const std::string& line) { m_log.WriteLine(line); }

private:
    // Runs `call` on the owner thread, after what was posted before it; dropped
    // when the controller is gone by then. Workers never wait for it.
    void Notify(std::function<void(UpdateController&)> call);
    void NotifyConnectDone(ConnectOutcome outcome);
    void NotifyStatusText(int stringId);
    void NotifyPartStep(PartStep step);
    int StopUpdate(UpdateResult result);
    bool PortWentAway() const;
    void LogOtherFiles(const std::string& chosen, const std::vector<std::string>& others);
    int EndUpdate(UpdateResult result);
    // The log this run asks for; see LogFilePath.
    std::string RequestedLogFilePath();
    void ClaimDevice();
    // Reaches the device server of a remote line for the run and takes its
    // lock (worker thread); true for a local port. On false the line is not
    // the run's: m_portOpenResult says why.
    bool ClaimRemoteLine();
    // The device is another run's, or its lock cannot be taken: nothing is sent.
    bool ClaimRefused() const;
    // A port was opened, or failed to open for a reason that the log should
    // keep: the log of this run begins (see UpdateLog::OpenOnBegin).
    void NoteOpenAttempt(UECP_IO_Error opened);
    void StartWorker(int (UpdateController::*worker)());

    OwnerThreadDispatcher& m_dispatcher;
    // Posted notifications hold a weak reference: one still queued when the
    // controller is gone is dropped instead of reaching a destroyed object.
    std::shared_ptr<UpdateController*> m_alive;

    // Before the handler, whose transports use it until the handler goes.
    RFC2217_Connection m_remoteLine;
    Dravo_UECPMessageHandler m_handler;
    int m_nConnectionType = 0;
    int m_nSerialPort = -1;
    std::string m_strTcpAddress = "127.0.0.1";
    int m_nTcpPort = 6666;

    int m_nBaudRate = 9600;
    bool m_bBios = false;
    std::string m_strCurrentVersion;
    std::string m_strVersionToFlash;
    std::string m_strFirmwareImagePath;
    std::string m_strDspFirmwarePath;
    std::vector<std::string> m_otherImageFiles;
    std::vector<std::string> m_otherDspFiles;
    std::string m_strExpectedImageSha256;
    std::string m_strExpectedDspSha256;
    // What the update flashes: the files as the check read them.
    FirmwareSnapshot m_firmwareImage;
    FirmwareSnapshot m_dspFirmware;
    UECP_IO_Error m_nLastBlockError = IDS_ERR_OK;
    UpdateDetail m_updateDetail;
    SerialOpenResult m_portOpenResult;
    std::atomic<DeviceStage> m_stage{DeviceStage::kFirmwareRunning};
    // A connection of this run (from the connection check on) has opened the port.
    bool m_bPortOpened = false;

    DeviceLock m_deviceLock;
    SerialOpenResult m_deviceClaim;
    StopRequest m_stop;

    bool m_bProgramDirectoryKnown = false;
    std::string m_strProgramDirectory;
    std::string m_strLogFilePath;
    UpdateLog m_log;

    Thread m_worker;
};
