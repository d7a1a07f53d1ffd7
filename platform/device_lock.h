#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial_open_result.h"

// Keeps every other updater off one device for a whole run. The port itself is
// closed between the steps of an update (for seconds while the device
// restarts), so the port's own lock cannot do this. The lock is advisory,
// keyed by the device's real path (COM5 and a link to the same device are one
// device), and the system drops it when the holding process ends, however it
// ends. Each system implements it with its own means: on Linux flock on a
// lock file named after the device, on Windows a named event that exists while
// its holder has it open.
class DeviceLock {
public:
    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock for the device at `devicePath` without waiting; a lock held
    // for another device is given up first, one held for this device is kept.
    // kOk when held; kInUse when another holder has it; kNoSuchDevice, with no
    // lock file made, when the path leads to nothing; another status, with the
    // system's error, when no lock can be had at all.
    SerialOpenResult Acquire(const std::string& devicePath);
    void Release();
    bool Held() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

#if !defined(_WIN32)
// The first of `candidates` that is a folder this process may create files in;
// empty when there is none.
std::string FirstWritableFolder(const std::vector<std::string>& candidates);

// Where the lock files live: /run/lock, which every user shares, when it can be
// written; else $XDG_RUNTIME_DIR; else /tmp.
std::string DeviceLockFolder();

// The lock file's name for a device's real path: every "/" becomes "-" and
// every other character but letters, digits, "." and "_" becomes %XX, so that
// two devices never share a name ("/dev/ttyUSB0" -> "TarvikUpdater-dev-ttyUSB0.lock").
std::string DeviceLockFileName(const std::string& realPath);
#endif
