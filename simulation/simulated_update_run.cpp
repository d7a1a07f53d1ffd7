/*
 * Runs one fault schedule from start to finish. It writes the schedule's files into the folder,
 * maps a process-local COM number to a simulated line, and starts the simulated device on that
 * line. If the schedule asks for it, a thread also pulls the line at a set time. A front end that
 * never asks a person drives the updater's check, and then its update only when the check found
 * firmware or the boot loader. After every thread is joined and the port unmapped, the record puts
 * what the updater reported (outcome, result, log, history line) beside what the device holds:
 * flash, mode and version.
 */
#include "simulation/simulated_update_run.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "devsim/message_log.h"
#include "devsim/simulated_encoder.h"
#include "platform/com_port_map.h"
#include "platform/queue_dispatcher.h"
#include "platform/simulated_line.h"
#include "platform/simulated_time.h"
#include "platform/thread.h"
#include "update/notifications.h"
#include "update/update_controller.h"

namespace {

// The COM number the run gives the simulated line; the process's own, never
// a port of the system (OverrideComPortDevice).
constexpr int kPort = 7;
// The waits for the check and the update, on the simulated clock: far beyond
// any run's deadline, so that a run that never ends is seen as such.
constexpr uint32_t kCheckLimitMs = 10 * 60 * 1000;
constexpr uint32_t kUpdateLimitMs = 60 * 60 * 1000;

// A front end that answers nothing and waits for the final notification.
class ScheduleFrontEnd : public UpdateController {
public:
    explicit ScheduleFrontEnd(QueueDispatcher& dispatcher)
        : UpdateController(dispatcher), dispatcher(dispatcher) {}
    // Joins the worker while this object's members still exist, before the base class's destructor
    // runs.
    ~ScheduleFrontEnd() override { JoinWorker(); }

    int Check() {
        // Final notifications are counted rather than flagged, so each call waits for one of its
        // own: with one already seen, the wait ends only when finals reaches 2.
        const int before = finals;
        StartConnect();
        dispatcher.RunUntil([&] { return finals > before; }, kCheckLimitMs);
        // Once the worker has ended, RunPending delivers whatever it queued last, so outcome holds
        // the value of the final notification.
        JoinWorker();
        dispatcher.RunPending();
        return outcome;
    }

    // The result, or none when the update did not end within its limit.
    std::optional<int> Update() {
        const int before = finals;
        StartUpdate();
        const bool ended = dispatcher.RunUntil([&] { return finals > before; }, kUpdateLimitMs);
        JoinWorker();
        dispatcher.RunPending();
        // finals is checked again after RunPending, so a run whose last notification arrived only
        // then still reports its result.
        return ended || finals > before ? std::optional<int>(result) : std::nullopt;
    }

protected:
    void ShowFirmwareNotFound(int) override {}
    // Always confirms, so an update without a DSP file goes on with the image alone.
    bool ConfirmWithoutDspFirmware(int) override { return true; }
    void OnConnectDone(ConnectOutcome done) override {
        outcome = done;
        ++finals;
    }
    void OnUpdateDone(UpdateResult done, UECP_IO_Error) override {
        result = done;
        ++finals;
    }

private:
    QueueDispatcher& dispatcher;
    int finals = 0;
    // Both stay -1 until a notification sets them.
    int outcome = -1;
    int result = -1;
};

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

SimulatedUpdateRecord RunScheduledUpdate(const FaultSchedule& schedule, const std::string& folder) {
    SimulatedUpdateRecord record;
    const std::string linePath = folder + "line";
    WriteWhole(linePath, {});
    WriteWhole(folder + "AB_V02_15.img", schedule.image);
    // An empty dsp means no DSP file is written at all, not an empty file.
    if (!schedule.dsp.empty()) {
        WriteWhole(folder + "AB_DSP.dsp", schedule.dsp);
    }

    SimulatedTime clock;
    SimulatedLine line(clock);
    // The mapping and attachment are made before the device starts. They are undone, in reverse
    // order, only after the controller, the puller and the device have stopped.
    OverrideComPortDevice(kPort, linePath);
    AttachSimulatedLine(ComPortDevicePath(kPort), &line);
    MessageLog deviceLog;
    SimulatedEncoder device(schedule.device, clock, line, deviceLog);
    device.Start();
    Thread puller;
    // A negative pullAtMs leaves the line in place. Otherwise a thread sleeps that many
    // milliseconds and then pulls it.
    if (schedule.pullAtMs >= 0) {
        puller.Start([&line, at = schedule.pullAtMs] {
            SleepMilliseconds(static_cast<uint32_t>(at));
            line.Pull();
        });
    }
    {
        QueueDispatcher dispatcher;
        ScheduleFrontEnd controller(dispatcher);
        controller.SetProgramDirectory(folder);
        controller.SetSerialPort(kPort);
        // When the files are not found, no check runs: check stays -1 and no update starts.
        if (controller.DiscoverFirmwareFiles()) {
            record.check = controller.Check();
        }
        if (record.check == CONNECT_FIRMWARE || record.check == CONNECT_BIOS) {
            record.updateRan = true;
            UpdateHistoryRecorder history("tarvik-sim-campaign");
            history.Begin(controller);
            // updateMicros is measured on the simulated clock, not in wall time.
            const uint64_t start = clock.NowMicroseconds();
            const std::optional<int> result = controller.Update();
            record.updateMicros = clock.NowMicroseconds() - start;
            // An update that did not end within its limit leaves result at -1 and records no
            // history.
            record.updateEnded = result.has_value();
            record.result = result.value_or(-1);
            if (record.updateEnded) {
                record.historyRecorded =
                    history.Finish(controller, static_cast<UpdateResult>(record.result)) == 0;
            }
        }
        controller.JoinWorker();
        controller.ReleaseDevice();
    }
    // Joined only after the device was released, so a pull time later than the run still lets the
    // run end first.
    puller.Join();
    device.Stop();
    AttachSimulatedLine(ComPortDevicePath(kPort), nullptr);
    OverrideComPortDevice(kPort, "");

    // Reads exactly as many bytes as each file holds at its flash address, so the comparison with
    // the schedule goes byte for byte; an empty dsp reads nothing.
    record.flashImage = device.Flash().Read(kImageFlashAddress, schedule.image.size());
    record.flashDsp = device.Flash().Read(kDspFlashAddress, schedule.dsp.size());
    record.flashErased = device.Flash().EverErased();
    record.deviceMode = device.Mode();
    record.deviceVersion = device.FirmwareVersion();

    record.log = ReadWhole(folder + "TarvikUpdaterLog.txt");
    if (record.historyRecorded) {
        std::string historyLine = ReadWhole(folder + kHistoryFileName);
        // Trailing line ends are cut before parsing, so a line ending in "}\r\n" is parsed as
        // ending in "}".
        while (!historyLine.empty() && (historyLine.back() == '\n' || historyLine.back() == '\r')) {
            historyLine.pop_back();
        }
        // historyRecorded ends true only if Finish succeeded and the line it wrote also parses.
        record.historyRecorded = ParseHistoryLine(historyLine, record.history);
    }
    return record;
}
