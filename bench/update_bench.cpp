// A whole update of a 256 KiB image at 115200 baud against the simulated
// device pacing its bytes at the line's real speed: the elapsed time beside
// the time the bytes alone need on the wire (10 bits a byte, both directions),
// and how the time of one block splits between the updater's turn and the
// device's; then the same through ser2net, the serial device server, on
// loopback (a remote line, RFC 2217), with the time of one data block beside
// its wire time and one loopback round trip.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "io/hook_registry.h"
#include "platform/queue_dispatcher.h"
#include "tests/support/devsim_process.h"
#include "tests/support/port_map.h"
#include "tests/support/ser2net_process.h"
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

// The round trip of one byte over a loopback TCP connection, as the remote line's
// bytes travel to the device server and back: the average of many.
double LoopbackRoundTripMs() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0.0;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        return 0.0;
    }
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    constexpr int kRounds = 1000;
    std::thread echo([server] {
        uint8_t byte = 0;
        for (int i = 0; i < kRounds && ::recv(server, &byte, 1, 0) == 1; ++i) {
            ::send(server, &byte, 1, MSG_NOSIGNAL);
        }
    });
    const Clock::time_point start = Clock::now();
    uint8_t byte = 1;
    for (int i = 0; i < kRounds; ++i) {
        ::send(client, &byte, 1, MSG_NOSIGNAL);
        ::recv(client, &byte, 1, 0);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    echo.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    return ms / kRounds;
}

struct Figures {
    double elapsed = 0.0;
    double wire = 0.0;
    long bytes = 0;
    double transfer = 0.0;
    double transferWire = 0.0;
    long transferBytes = 0;
    long blocks = 0;
    double updaterTurnMs = 0.0;
    double deviceTurnMs = 0.0;
};

// One whole update of the image in `folder` against a fresh paced simulator in
// its boot loader, reached as COM7: its pseudo-terminal, or (with `remote`) the
// same behind ser2net.
bool RunUpdate(const std::string& folder, bool remote, const std::vector<std::string>& options,
               Figures& figures) {
    DevsimProcess devsim;
    if (!devsim.Start(DevsimProcess::Line::Pty, {"--start-in-bios", "--pace"})) {
        std::fprintf(stderr, "tarvik-devsim did not start: %s\n", devsim.Error().c_str());
        return false;
    }
    Ser2netProcess server;
    if (remote && !server.Start(devsim.SlavePath(), options)) {
        std::fprintf(stderr, "ser2net did not start: %s\n", server.Error().c_str());
        return false;
    }
    const PortMap ports;
    if (!ports.Map(kPort, remote ? server.Address() : devsim.DevicePath())) {
        std::fprintf(stderr, "no port map for the simulated device\n");
        return false;
    }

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
        return false;
    }

    const long startBytes = counter.bytes;
    const Clock::time_point start = Clock::now();
    controller.StartUpdate();
    dispatcher.RunUntil([&] { return controller.done; }, 600000);
    const Clock::time_point end = Clock::now();
    controller.JoinWorker();
    server.Stop();
    devsim.Stop();
    if (controller.result != 0) {
        std::fprintf(stderr, "the update failed with %d\n", controller.result);
        return false;
    }
    figures.elapsed = std::chrono::duration<double>(end - start).count();
    figures.bytes = counter.bytes - startBytes;
    figures.wire = WireSeconds(figures.bytes);
    figures.transfer =
        std::chrono::duration<double>(controller.transferEnd - controller.transferStart).count();
    figures.transferBytes = controller.transferEndBytes - controller.transferStartBytes;
    figures.transferWire = WireSeconds(figures.transferBytes);
    figures.blocks = counter.device.count;
    figures.updaterTurnMs = counter.updater.AverageMs();
    figures.deviceTurnMs = counter.device.AverageMs();
    return true;
}

void Print(const char* title, const Figures& f) {
    std::printf("%s\n", title);
    std::printf("whole update:   %8.2f s elapsed, %8.2f s wire time (%ld bytes), ratio %.2f\n",
                f.elapsed, f.wire, f.bytes, f.elapsed / f.wire);
    std::printf(
        "  (includes the fixed waits: 6 s after the finish command, 0.4 s of erase pauses)\n");
    std::printf("data transfer:  %8.2f s elapsed, %8.2f s wire time (%ld bytes), ratio %.2f\n",
                f.transfer, f.transferWire, f.transferBytes, f.transfer / f.transferWire);
    if (f.blocks > 0) {
        std::printf(
            "per block:      %8.3f ms wire time; updater turn %.3f ms, device turn %.3f ms\n",
            f.transferWire * 1000.0 / static_cast<double>(f.blocks), f.updaterTurnMs,
            f.deviceTurnMs);
    }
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
    StringManager::Instance().LoadFromResource();

    Figures local;
    if (!RunUpdate(folder, false, {}, local)) {
        return 1;
    }
    std::printf("update of a %zu-byte image at 115200 baud, paced device\n", kImageSize);
    Print("over the pseudo-terminal:", local);

    if (!Ser2netProcess::Installed()) {
        std::printf("ser2net is not installed: no figures for a remote line\n");
        return 0;
    }
    // ser2net holds what the device sends until the line has been quiet for a
    // while (its chardelay: here about 3 ms an answer, never under 1 ms). An update
    // waits for every block's answer, so that hold falls on every block and no
    // client can take it back: the goal is set for a server that forwards at once,
    // as ser2net does with `chardelay: false`, and the default is shown beside it.
    const struct {
        const char* title;
        std::vector<std::string> options;
        const char* verdict;
    } servers[] = {
        {"through ser2net on 127.0.0.1 (RFC 2217), its default settings:",
         {},
         "the server holds each answer for its chardelay"},
        {"through ser2net on 127.0.0.1 (RFC 2217), chardelay: false:",
         {"chardelay: false"},
         "goal: at most 1.10"},
    };
    const double roundTripMs = LoopbackRoundTripMs();
    for (const auto& server : servers) {
        Figures remote;
        if (!RunUpdate(folder, true, server.options, remote)) {
            return 1;
        }
        Print(server.title, remote);
        if (remote.blocks > 0) {
            const double perBlockMs = remote.transfer * 1000.0 / static_cast<double>(remote.blocks);
            const double wirePerBlockMs =
                remote.transferWire * 1000.0 / static_cast<double>(remote.blocks);
            const double bound = wirePerBlockMs + roundTripMs;
            std::printf(
                "per data block: %8.3f ms elapsed; wire time %.3f ms + loopback round trip "
                "%.3f ms = %.3f ms; ratio %.2f (%s)\n",
                perBlockMs, wirePerBlockMs, roundTripMs, bound, perBlockMs / bound,
                server.verdict);
        }
    }
    return 0;
}
