#include "platform/serial_port_probe.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/com_port_map.h"
#include "platform/small_file.h"

namespace {

std::string ResolvePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return path;
    }
    return resolved;
}

bool IsSerial8250Node(const std::string& resolved) {
    return resolved.rfind("/dev/ttyS", 0) == 0;
}

// The UART type the kernel reports for /dev/ttySn without opening it (readable by
// everybody, unlike the device): 0 means no UART was found at that address.
int SysfsUartType(const std::string& resolved) {
    constexpr std::size_t kMaxTypeText = 32;
    const std::string name = resolved.substr(resolved.rfind('/') + 1);
    std::string text;
    if (ReadSmallFile("/sys/class/tty/" + name + "/type", kMaxTypeText, text) !=
        SmallFileStatus::kOk) {
        return -1;
    }
    char* end = nullptr;
    const long type = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || type < 0 || type > INT_MAX) {
        return -1;
    }
    return static_cast<int>(type);
}

}  // namespace

bool ProbeSerialPort(int portNumber, SerialPortInfo* info) {
    SerialPortInfo result;
    result.portNumber = portNumber;
    result.devicePath = ComPortDevicePath(portNumber);
    if (result.devicePath.empty()) {
        return false;
    }
    result.resolvedPath = ResolvePath(result.devicePath);
    result.access.devicePath = result.devicePath;

    struct stat st {};
    if (stat(result.devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const bool uartNode = IsSerial8250Node(result.resolvedPath);
    const int sysfsType = uartNode ? SysfsUartType(result.resolvedPath) : -1;
    if (sysfsType == PORT_UNKNOWN) {
        return false;
    }

    const int fd = ::open(result.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const SerialOpenStatus status = SerialOpenStatusFromErrno(error);
        // A device we may not open still counts as present: the user needs to hear
        // why it cannot be used, not that it is missing.
        if (status != SerialOpenStatus::kNoPermission && status != SerialOpenStatus::kInUse) {
            return false;
        }
        result.access.status = status;
        result.access.systemError = error;
    } else {
        bool present = isatty(fd) == 1;
        if (present && uartNode && sysfsType < 0) {
            serial_struct serial{};
            present = ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type != PORT_UNKNOWN;
        }
        if (present && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            result.access.status = SerialOpenStatus::kInUse;
            result.access.systemError = errno;
        }
        ::close(fd);
        if (!present) {
            return false;
        }
    }
    if (info != nullptr) {
        *info = result;
    }
    return true;
}
