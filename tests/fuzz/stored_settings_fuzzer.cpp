// The stored settings as the command-line front end reads them (the wizard's
// settings file), and the COM number the controller then opens.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/stored_settings.h"
#include "platform/com_port_map.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/port_map.h"

namespace {

// The settings file lives in memory; its path is the descriptor's /proc entry.
int SettingsFile() {
    static const int fd = memfd_create("TarvikUpdater.conf", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty port map: only the built-in table names devices.
    static const PortMap emptyMap;
    FUZZ_CHECK(SettingsFile() >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int fd = SettingsFile();
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    const int port = StoredSerialPort(path);
    const uint8_t comPort = static_cast<uint8_t>(port & 0xFF);
    const std::string device = ComPortDevicePath(comPort);
    FUZZ_CHECK(device.empty() == (comPort < 1 || comPort > 31));
    FUZZ_CHECK(device == BuiltInComPortDevice(comPort));
    return 0;
}
