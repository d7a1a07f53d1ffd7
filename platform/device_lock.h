#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial_open_result.h"

// Keeps every other updater off one device for a whole run. The port itself is
// closed between the steps of an update (for seconds while the device
// restarts), so the port's own lock cannot do this. The lock is advisory,
// keyed by the device's real path (COM5 and a link to the same device are one
// device) or a remote line's canonical endpoint (rfc2217://[::ffff:10.0.0.5]:23
// and rfc2217://10.0.0.5:23 are one line), and the system drops it when the
// holding process ends, however it ends. Each system implements it with its
// own means: on Linux flock on a lock file named after the device, on Windows
// a named event that exists while its holder has it open.
class DeviceLock {
public:
    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock for the device at `devicePath` without waiting; a lock held
    // for another device is given up first, one held for this device is kept.
    // kOk when held; kInUse when another holder has it; kNoSuchDevice, with no
    // lock file made, when the path leads to nothing; kLockFailed when the
    // lock cannot be had at all, with the system's error, or kNotAPlainFile
    // when something else lies under the lock file's name: then nothing may
    // be sent.
    SerialOpenResult Acquire(const std::string& devicePath);
    void Release();
    bool Held() const;
    // The lock file (on Windows the kernel object's name) of the latest
    // Acquire, so that a refusal can name it; empty when none was tried.
    const std::string& LockName() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

#if !defined(_WIN32)
// The first of `candidates` that every user may create files in (writable for
// all, and sticky, so that each user's files stay their own); empty when there
// is none. What this process may do does not count: the folder must be the
// same whoever runs the program, or two users' runs would lock in two places.
std::string FirstSharedFolder(const std::vector<std::string>& candidates);

// Where the lock files live, for every user alike: /run/lock when every user
// may make files there (as on Debian), else /tmp.
std::string DeviceLockFolder();

// The lock file's name for a device's real path: every "/" becomes "-" and
// every other character but letters, digits, "." and "_" becomes %XX, so that
// two devices never share a name ("/dev/ttyUSB0" -> "TarvikUpdater-dev-ttyUSB0.lock").
std::string DeviceLockFileName(const std::string& realPath);
#endif
