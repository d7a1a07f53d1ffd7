#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/io_error.h"
#include "io/io_frame_log.h"
#include "platform/device_lock.h"
#include "platform/serial_open_result.h"
#include "uecp/dravo_message_handler.h"
#include "update/update_detail.h"
#include "update/device_stage.h"
#include "update/stop_request.h"
#include "update/update_log.h"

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
// is told that the port is in use and sends nothing. The device is given up
// when the check fails, when the update ends, on ReleaseDevice() and when the
// controller goes.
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
    void ReleaseDevice() { deviceLock_.Release(); }

    // Asks a running worker to stop at its next safe point (any thread; a
    // signal watcher). It ends with its final notification as always: an
    // interrupted check with CONNECT_INTERRUPTED, an interrupted update with
    // UPDATE_INTERRUPTED; StageReached() then tells what state it left the
    // device in. A request made while no worker runs stops the next one.
    void RequestStop() { stop_.Request(); }

    // Firmware files and the log (owner thread).
    std::string GetProgramDirectory();
    void SetProgramDirectory(const std::string& directory);
    // The first match by name, so that the choice does not depend on the file
    // system; the names of the other matches go to `others` when given.
    bool FindFirmwareFile(const char* pattern, std::string& path,
                          std::vector<std::string>* others = nullptr);
    bool DiscoverFirmwareFiles();
    // Whether the discovered files can be flashed: 0, or the part's file-error
    // result (10, 12) with the file and the reason in `refusal`. Sends nothing;
    // the update worker runs it before its first request.
    int CheckFirmwareFiles(FileCheck& refusal) const;
    void SetLogFilePath(const std::string& path) { logFilePath_ = path; }
    std::string LogFilePath();
    void OpenLogFile();
    // Whether the log holds every line of the latest run so far: it could be
    // opened and nothing written since has failed. A front end names the log
    // file only then.
    bool LogFileWritten() { return log_.IsOpen(); }
    void LogFrame(const uint8_t* frame, int length, IODirection direction) override;

    // Run state; read by the front end after the notification announcing it.
    int BaudRate() const { return baudRate_; }
    bool Bios() const { return bios_; }
    const std::string& CurrentVersion() const { return currentVersion_; }
    const std::string& VersionToFlash() const { return versionToFlash_; }
    const std::string& FirmwareImagePath() const { return firmwareImagePath_; }
    const std::string& DspFirmwarePath() const { return dspFirmwarePath_; }
    // Further "*.img" and "*.dsp" files that discovery found and did not choose.
    const std::vector<std::string>& OtherImageFiles() const { return otherImageFiles_; }
    const std::vector<std::string>& OtherDspFiles() const { return otherDspFiles_; }
    // What the last update found out beyond its result; read after OnUpdateDone.
    const UpdateDetail& LastUpdateDetail() const { return updateDetail_; }
    // Why the latest connection check could not open the serial port; kOk when
    // the port opened (a silent device) or no serial port was tried.
    const SerialOpenResult& PortOpenResult() const { return portOpenResult_; }
    DeviceStage StageReached() const { return stage_; }

    Dravo_UECPMessageHandler& Handler() { return handler_; }

    // Step operations, run on the worker thread.
    bool OpenConnection(int rate, bool longTimeouts);
    UECP_IO_Error TryBaudRate(int rate);
    UECP_IO_Error DetectBaudRate();
    int EnterBios();
    int ConnectBios();
    bool EraseDevice();
    int FlashFile(const std::string& path, uint16_t startSegment, int& lastBlockError);
    int FinishUpdate();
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
    virtual void OnConnectDone(int /*outcome*/) {}
    virtual void OnSetStatusText(int /*stringId*/) {}
    virtual void OnPartStep(int /*step*/) {}
    virtual void OnProgressRange(int /*blocks*/) {}
    virtual void OnProgressStep() {}
    virtual void OnUpdateDone(int /*result*/, int /*blockError*/) {}
    // The log could not be opened or written; told once per connection check,
    // on the owner thread. The run goes on without it.
    virtual void OnLogProblem(const std::string& /*path*/, int /*systemError*/) {}

    void WriteLog(const std::string& line) { log_.WriteLine(line); }

private:
    void Post(unsigned notification, int wParam, int lParam);
    void Deliver(unsigned notification, int wParam, int lParam);
    int StopUpdate(int result);
    void LogOtherFiles(const std::string& chosen, const std::vector<std::string>& others);
    int EndUpdate(int result);
    void ClaimDevice();
    void StartWorker(int (UpdateController::*worker)());

    OwnerThreadDispatcher& dispatcher_;
    // Posted notifications hold a weak reference: one still queued when the
    // controller is gone is dropped instead of reaching a destroyed object.
    std::shared_ptr<UpdateController*> alive_;

    Dravo_UECPMessageHandler handler_;
    int m_nConnectionType = 0;
    int m_nSerialPort = -1;
    std::string m_strTcpAddress = "127.0.0.1";
    int m_nTcpPort = 6666;

    int baudRate_ = 9600;
    bool bios_ = false;
    std::string currentVersion_;
    std::string versionToFlash_;
    std::string firmwareImagePath_;
    std::string dspFirmwarePath_;
    std::vector<std::string> otherImageFiles_;
    std::vector<std::string> otherDspFiles_;
    int lastBlockError_ = 0;
    UpdateDetail updateDetail_;
    SerialOpenResult portOpenResult_;
    DeviceStage stage_ = DeviceStage::kFirmwareRunning;

    DeviceLock deviceLock_;
    SerialOpenResult deviceClaim_;
    StopRequest stop_;

    bool programDirectoryKnown_ = false;
    std::string programDirectory_;
    std::string logFilePath_;
    UpdateLog log_;

    std::thread worker_;
};
