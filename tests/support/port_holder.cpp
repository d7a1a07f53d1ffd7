/*
 * Opens a serial device and takes an exclusive flock on it, the way a competing program would;
 * when either step fails it keeps that call's message, and it lets go of the device on Release or
 * destruction.
 */
#include "tests/support/port_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PortHolder::PortHolder(const std::string& devicePath) {
    // O_NONBLOCK keeps the open from waiting on the device, and O_NOCTTY keeps the device from
    // becoming this process's controlling terminal.
    fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "open " + devicePath + ": " + std::strerror(errno);
        return;
    }
    // LOCK_NB makes a lock held elsewhere fail at once; the descriptor is then closed, so Holds()
    // is false while Error() is set.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "flock " + devicePath + ": " + std::strerror(errno);
        Release();
    }
}

PortHolder::~PortHolder() {
    Release();
}

void PortHolder::Release() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool PortFree(const std::string& devicePath) {
    // The temporary holder opens, locks and releases the device again, all within this one
    // expression.
    return PortHolder(devicePath).Holds();
}
