// Two figures of the serial transport over a pseudo-terminal:
//   - the CPU time per second that an open transport costs with no traffic (its
//     IO thread should be asleep);
//   - the round-trip latency of one frame: Send, the far end echoes it at once, and
//     the frame reaches the reader.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "io/serial_uecp_io.h"
#include "tests/support/port_map.h"
#include "tests/support/pseudo_terminal.h"

namespace {

constexpr int kPort = 1;

// Counts frames delivered through the transport's reader callback. The mutex guards the count
// because the benchmark thread reads it while frames arrive from the IO side.
class FrameSignal : public FrameReader {
public:
    void OnFrame(const uint8_t*, int, AutoFrameBuffer*) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++frames;
        }
        arrived.notify_one();
    }
    // Waits up to five seconds for the count to pass `count`. The predicate also covers a frame
    // that arrived before the wait began; false on timeout.
    bool WaitBeyond(int count) {
        std::unique_lock<std::mutex> held(lock);
        return arrived.wait_for(held, std::chrono::seconds(5), [&] { return frames > count; });
    }
    int Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    int frames = 0;
};

// User plus system time of the whole process in microseconds; for example, 1 s 250000 µs user and
// 50000 µs system give 1300000.
int64_t CpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

SerialConnectionParameters Parameters() {
    SerialConnectionParameters p;
    p.comPort = kPort;
    p.SetBaudRate(115200);
    return p;
}

void IdleSerialTransportCpu(benchmark::State& state) {
    PseudoTerminal pty;
    const PortMap ports;
    FrameSignal reader;
    Serial_UECP_IO io(&reader);
    // COM1 is mapped to the pty's slave before the transport opens it; if any step fails, the
    // benchmark is skipped.
    if (!pty.Ok() || !ports.Map(kPort, pty.SlavePath()) || io.Open(Parameters()) != IDS_ERR_OK) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    int64_t cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const int64_t cpuBefore = CpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        cpu += CpuMicroseconds() - cpuBefore;
        wall += elapsed.count();
        state.SetIterationTime(elapsed.count());
    }
    // Example: 5000 µs of CPU over 5.0 s of wall time gives 1 ms per second, or 0.1 percent.
    state.counters["cpu_ms_per_s"] = static_cast<double>(cpu) / 1000.0 / wall;
    state.counters["cpu_percent"] = static_cast<double>(cpu) / 10000.0 / wall;
}
BENCHMARK(IdleSerialTransportCpu)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void FrameRoundTrip(benchmark::State& state) {
    PseudoTerminal pty;
    const PortMap ports;
    FrameSignal reader;
    Serial_UECP_IO io(&reader);
    if (!pty.Ok() || !ports.Map(kPort, pty.SlavePath()) || io.Open(Parameters()) != IDS_ERR_OK) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::atomic<bool> echoing{true};
    // The echo thread plays the far end, writing back whatever it reads; the loop rechecks
    // `echoing` between reads so it can stop.
    std::thread echo([&] {
        while (echoing) {
            const std::vector<uint8_t> bytes = pty.ReadSome(512, 20);
            if (!bytes.empty()) {
                pty.Write(bytes);
            }
        }
    });
    const std::vector<uint8_t> frame = {0xFE, 0x2D, 0x03, 0x52, 0x53, 0x7E, 0x01, 0x02, 0x03, 0xFF};
    for (auto _ : state) {
        // The count is taken before Send, so WaitBeyond waits for this frame's echo and not an
        // earlier one.
        const int before = reader.Frames();
        const auto start = std::chrono::steady_clock::now();
        if (io.Send(frame.data(), static_cast<int32_t>(frame.size())) != IDS_ERR_OK ||
            !reader.WaitBeyond(before)) {
            state.SkipWithError("frame lost");
            break;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
    // The echo thread uses `pty`, so it is stopped and joined before the locals are destroyed; a
    // joinable std::thread would otherwise terminate the program.
    echoing = false;
    echo.join();
}
BENCHMARK(FrameRoundTrip)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
