// The lines of one device's tarvik-cli run as the run of several devices reads
// them: a run that crashed, was killed in the middle of a line, or wrote
// anything at all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/device_progress.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/shown_safely_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    DeviceProgress device({6, ""}, "/dev/ttyS5", "en");
    device.Started(0);
    size_t start = 0;
    uint32_t now = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        for (const std::string& line : device.Take(input.substr(start, end - start))) {
            CheckShownSafely(line, false);
        }
        CheckShownSafely(device.StatusLine(now += 100, 6, 79), false);
        start = end + 1;
    }
    device.Ended(static_cast<int>(size % 256), now);
    for (const std::string& cell : device.SummaryRow()) {
        CheckShownSafely(cell, false);
    }
    CheckShownSafely(device.Advice(), true);
    // A run that never said how it ended is no success.
    FUZZ_CHECK(!device.Succeeded() || !device.EndedWithoutResult());
    return 0;
}
