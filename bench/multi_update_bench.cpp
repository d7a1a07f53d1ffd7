// Several devices in one tarvik-cli run against one alone: eight simulated
// devices pacing their bytes at the line's real speed (at 9600, at 19200 and
// starting in their boot loader, in turn) updated by one command, beside the
// same update of the first device alone. Prints both times and their ratio;
// the goal is at most 1.3.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/devsim_process.h"
#include "tests/support/port_map.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr size_t kImageSize = 64 * 1024;
constexpr size_t kDspSize = 8 * 1024;
constexpr double kGoal = 1.3;
constexpr size_t kDevices = 8;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<uint8_t>(index * 31 + seed);
    }
    return bytes;
}

// Times one tarvik-cli run over the given ports; -1 when it failed.
double TimedRun(const TempFolder& folder, const std::vector<int>& ports) {
    std::vector<std::string> command = {TARVIK_CLI_PATH, "--program-dir", folder.Path()};
    for (const int port : ports) {
        command.insert(command.end(), {"--port", std::to_string(port)});
    }
    ChildOptions options;
    options.errPath = folder.Path() + "cli.err";
    const Clock::time_point start = Clock::now();
    const ProgramRun run = RunProgram(command, options, 600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.status != 0) {
        std::fprintf(stderr, "tarvik-cli ended with %d:\n%s%s\n", run.status, run.out.c_str(),
                     run.err.c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

int main() {
    TempFolder folder("tarvik-bench-multi");
    folder.Write("AB_V02_15.img", Pattern(kImageSize, 1));
    folder.Write("AB_DSP.dsp", Pattern(kDspSize, 2));
    PortMap ports;
    const std::vector<std::vector<std::string>> kinds = {
        {"--rate", "9600"}, {"--rate", "19200"}, {"--start-in-bios"}};
    DevsimProcess devices[kDevices];
    std::vector<int> all;
    for (size_t index = 0; index < kDevices; ++index) {
        std::vector<std::string> options = kinds[index % kinds.size()];
        all.push_back(5 + static_cast<int>(index));
        options.insert(options.end(), {"--pace", "--new-version", "V2.15"});
        if (!devices[index].Start(DevsimProcess::Line::Pty, options) ||
            !ports.Map(5 + static_cast<int>(index), devices[index].DevicePath())) {
            std::fprintf(stderr, "tarvik-devsim: %s\n", devices[index].Error().c_str());
            return 1;
        }
    }
    // A device at 9600 alone first: it has the longest detection of all, so
    // the ratio shows what running side by side costs.
    const double alone = TimedRun(folder, {5});
    const double several = alone < 0 ? -1 : TimedRun(folder, all);
    if (alone < 0 || several < 0) {
        return 1;
    }
    const double ratio = several / alone;
    std::printf("image %zu KiB + DSP %zu KiB, paced lines\n", kImageSize / 1024, kDspSize / 1024);
    std::printf("one device (COM5, 9600 baud):            %6.2f s\n", alone);
    std::printf("%zu devices (9600, 19200, boot loader):   %6.2f s\n", kDevices, several);
    std::printf("ratio: %.3f (goal: at most %.1f) %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "NOT met");
    return 0;
}
