#include "platform/serial_port_probe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/com_port_map.h"
#include "platform/device_lock.h"
#include "platform/remote_line_address.h"
#include "platform/small_file.h"

// Listing never opens a port: opening a real adapter raises its modem lines
// and can reset whatever hangs on them, and a driver may take its time over
// an open. Everything here comes from stat, sysfs, access and /proc/locks,
// which answer at once, so the list may be made on a user-interface thread.

namespace {

// The Unix98 pseudo-terminal slaves (/dev/pts/N): majors 136 to 143. They
// have no sysfs entry of their own.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

std::string ResolvePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return path;
    }
    return resolved;
}

std::string LastComponent(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The UART type the kernel reports for a ttyS port (0: no UART was found at
// that address, although the kernel made the node); -1 when unreadable.
int SysfsUartType(const std::string& ttyName) {
    constexpr std::size_t kMaxTypeText = 32;
    std::string text;
    if (ReadSmallFile("/sys/class/tty/" + ttyName + "/type", kMaxTypeText, text) !=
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

enum class TtyKind { kNone, kHardware, kPseudoTerminal };

// What the kernel's device table says of a character device. A serial port
// is a tty with a hardware device behind it; virtual consoles, /dev/tty and
// /dev/ptmx are ttys without one, and a ttyS node without a UART is none.
TtyKind KindOfCharacterDevice(dev_t device) {
    const unsigned major = ::major(device);
    const std::string entry =
        "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(::minor(device));
    char target[PATH_MAX];
    const ssize_t length = readlink(entry.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return major >= kFirstPtySlaveMajor && major <= kLastPtySlaveMajor
                   ? TtyKind::kPseudoTerminal
                   : TtyKind::kNone;
    }
    const std::string classPath(target, static_cast<std::size_t>(length));
    const std::string name = LastComponent(classPath);
    const std::string parent = classPath.substr(0, classPath.size() - name.size() - 1);
    if (LastComponent(parent) != "tty") {
        return TtyKind::kNone;
    }
    struct stat st {};
    if (stat(("/sys/class/tty/" + name + "/device").c_str(), &st) != 0) {
        return TtyKind::kNone;
    }
    if (name.rfind("ttyS", 0) == 0 && SysfsUartType(name) == 0) {
        return TtyKind::kNone;
    }
    return TtyKind::kHardware;
}

// True when /proc/locks has a lock on the file of this file system and inode:
// a program that keeps a port to itself locks the device node, an updater run
// its lock file. /proc/locks names the file system by major:minor in hex.
bool LockedByAnyone(const struct stat& file) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            unsigned major = 0;
            unsigned minor = 0;
            unsigned long long inode = 0;
            if (std::sscanf(field.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
                major == ::major(file.st_dev) && minor == ::minor(file.st_dev) &&
                inode == static_cast<unsigned long long>(file.st_ino)) {
                return true;
            }
        }
    }
    return false;
}

// In use: the device node is locked (as every updater and many terminal
// programs lock it while they have it open), or another updater run owns the
// device between its steps. Whether a program has the port open without a
// lock cannot be learnt without opening it.
bool InUse(const struct stat& device, const std::string& resolvedPath) {
    if (LockedByAnyone(device)) {
        return true;
    }
    const std::string folder = DeviceLockFolder();
    struct stat lockFile {};
    return !folder.empty() &&
           lstat((folder + "/" + DeviceLockFileName(resolvedPath)).c_str(), &lockFile) == 0 &&
           S_ISREG(lockFile.st_mode) && LockedByAnyone(lockFile);
}

}  // namespace

bool ProbeSerialPort(int portNumber, SerialPortInfo* info) {
    SerialPortInfo result;
    result.portNumber = portNumber;
    result.devicePath = ComPortDevicePath(portNumber);
    if (result.devicePath.empty()) {
        return false;
    }
    result.access.devicePath = result.devicePath;
    // A remote line is listed by its endpoint, without connecting to it.
    const std::string remote = RemoteLineOfComPort(portNumber);
    if (!remote.empty()) {
        const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(remote);
        if (!address) {
            return false;
        }
        result.resolvedPath = address->Text();
        if (info != nullptr) {
            *info = result;
        }
        return true;
    }
    result.resolvedPath = ResolvePath(result.devicePath);

    struct stat st {};
    if (stat(result.devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    switch (KindOfCharacterDevice(st.st_rdev)) {
        case TtyKind::kHardware:
            break;
        case TtyKind::kPseudoTerminal:
            // Only a COM number that someone gave this terminal (a link in the
            // port-map folder, a device for this run) makes it a port.
            if (result.devicePath == BuiltInComPortDevice(portNumber)) {
                return false;
            }
            break;
        case TtyKind::kNone:
            return false;
    }

    if (access(result.devicePath.c_str(), R_OK | W_OK) != 0) {
        const int error = errno;
        const SerialOpenStatus status = SerialOpenStatusFromErrno(error);
        // A device we may not open still counts as present: the user needs to hear
        // why it cannot be used, not that it is missing.
        if (status != SerialOpenStatus::kNoPermission) {
            return false;
        }
        result.access.status = status;
        result.access.systemError = error;
    } else if (InUse(st, result.resolvedPath)) {
        result.access.status = SerialOpenStatus::kInUse;
        result.access.systemError = EWOULDBLOCK;
    }
    if (info != nullptr) {
        *info = result;
    }
    return true;
}
