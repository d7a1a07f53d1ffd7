// A whole update of a 256 KiB image at 115200 baud against the simulated
// device pacing its bytes at the line's real speed: the elapsed time beside
// the time the bytes alone need on the wire (10 bits a byte, both directions),
// and how the time of one block splits between the updater's turn and the
// device's.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "io/hook_registry.h"
#include "platform/queue_dispatcher.h"
#include "tests/support/devsim_process.h"
#include "tests/support/port_map.h"
#include "tests/support/temp_folder.h"
#include "uecp/string_manager.h"
#include "update/notifications.h"
#include "update/update_controller.h"

namespace {

constexpr size_t kImageSize = 256 * 1024;
constexpr int kPort = 7;
constexpr double kBitsPerSecond = 115200.0;

using Clock = std::chrono::steady_clock;

// Counts the bytes of every transport, both ways. While `timing` is set it also
// adds up the turns of the two ends: the updater's from the last bytes of a reply
// to the first of its next frame, the device's from the last bytes of a frame to
// the first of its reply (which holds the frame's time on the wire).
class ByteCounter : public IOHook {
public:
    struct Turns {
        Clock::duration total{};
        long count = 0;
        double AverageMs() const {
            return count == 0 ? 0.0
                              : std::chrono::duration<double, std::milli>(total).count() / count;
        }
    };

    ByteCounter() { Attach(HookRegistry::Instance()); }
    ~ByteCounter() { Detach(); }

    // On the IO thread, under the registry's lock: one caller at a time.
    void OnData(const uint8_t*, int length, IODirection direction) override {
        bytes += length;
        const Clock::time_point now = Clock::now();
        if (timing && seenAny && direction != lastDirection) {
            Turns& turns = direction == IODirection::Sent ? updater : device;
            turns.total += now - lastAt;
            ++turns.count;
        }
        seenAny = true;
        lastDirection = direction;
        lastAt = now;
    }

    std::atomic<long> bytes{0};
    std::atomic<bool> timing{false};
    // Read once the transports are closed.
    Turns updater;
    Turns device;

private:
    bool seenAny = false;
    IODirection lastDirection = IODirection::Sent;
    Clock::time_point lastAt;
};

class BenchController : public UpdateController {
public:
    explicit BenchController(QueueDispatcher& dispatcher) : UpdateController(dispatcher) {}
    ~BenchController() { JoinWorker(); }

    bool connected = false;
    bool done = false;
    int result = -1;
    Clock::time_point transferStart;
    Clock::time_point transferEnd;
    long transferStartBytes = 0;
    long transferEndBytes = 0;
    ByteCounter* counter = nullptr;

protected:
    void ShowFirmwareNotFound(int) override {}
    bool ConfirmWithoutDspFirmware(int) override { return true; }
    void OnConnectDone(ConnectOutcome outcome) override { connected = outcome == CONNECT_BIOS; }
    void OnProgressRange(int) override {
        transferStart = Clock::now();
        transferStartBytes = counter->bytes;
        counter->timing = true;
    }
    void OnPartStep(PartStep step) override {
        if (step == PART_STEP_DONE) {
            counter->timing = false;
            transferEnd = Clock::now();
            transferEndBytes = counter->bytes;
        }
    }
    void OnUpdateDone(UpdateResult updateResult, UECP_IO_Error) override {
        result = updateResult;
        done = true;
    }
};

double WireSeconds(long bytes) {
    return static_cast<double>(bytes) * 10.0 / kBitsPerSecond;
}

}  // namespace

int main() {
    const TempFolder work("tarvik-bench");
    const std::string& folder = work.Path();
    {
        std::vector<uint8_t> image(kImageSize);
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
        }
        work.Write("BENCH_V02_15.img", image);
    }

    DevsimProcess devsim;
    if (!devsim.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--pace"})) {
        std::fprintf(stderr, "tarvik-devsim did not start: %s\n", devsim.Error().c_str());
        return 1;
    }
    const PortMap ports;
    if (!ports.Map(kPort, devsim.DevicePath())) {
        std::fprintf(stderr, "no port map for the simulated device\n");
        return 1;
    }
    StringManager::Instance().LoadFromResource();

    QueueDispatcher dispatcher;
    ByteCounter counter;
    BenchController controller(dispatcher);
    controller.counter = &counter;
    controller.SetProgramDirectory(folder);
    controller.SetSerialPort(kPort);
    controller.DiscoverFirmwareFiles();
    controller.StartConnect();
    dispatcher.RunUntil([&] { return controller.connected; }, 30000);
    controller.JoinWorker();
    if (!controller.connected) {
        std::fprintf(stderr, "the simulated boot loader was not found\n");
        return 1;
    }

    const long startBytes = counter.bytes;
    const Clock::time_point start = Clock::now();
    controller.StartUpdate();
    dispatcher.RunUntil([&] { return controller.done; }, 600000);
    const Clock::time_point end = Clock::now();
    controller.JoinWorker();
    devsim.Stop();
    if (controller.result != 0) {
        std::fprintf(stderr, "the update failed with %d\n", controller.result);
        return 1;
    }

    const double elapsed = std::chrono::duration<double>(end - start).count();
    const double wire = WireSeconds(counter.bytes - startBytes);
    const double transfer =
        std::chrono::duration<double>(controller.transferEnd - controller.transferStart).count();
    const double transferWire =
        WireSeconds(controller.transferEndBytes - controller.transferStartBytes);
    std::printf("update of a %zu-byte image at 115200 baud, paced device\n", kImageSize);
    std::printf("whole update:   %8.2f s elapsed, %8.2f s wire time (%ld bytes), ratio %.2f\n",
                elapsed, wire, counter.bytes - startBytes, elapsed / wire);
    std::printf(
        "  (includes the fixed waits: 6 s after the finish command, 0.4 s of erase pauses)\n");
    std::printf("data transfer:  %8.2f s elapsed, %8.2f s wire time (%ld bytes), ratio %.2f\n",
                transfer, transferWire, controller.transferEndBytes - controller.transferStartBytes,
                transfer / transferWire);
    if (counter.device.count > 0) {
        std::printf(
            "per block:      %8.3f ms wire time; updater turn %.3f ms, device turn %.3f ms\n",
            transferWire * 1000.0 / static_cast<double>(counter.device.count),
            counter.updater.AverageMs(), counter.device.AverageMs());
    }
    return 0;
}
