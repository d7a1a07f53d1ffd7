#include "platform/device_lock.h"

#include <windows.h>

#include <cctype>

#include "platform/remote_line_address.h"
#include "platform/win32_com_names.h"
#include "platform/win32_text.h"

namespace {

// Seen by every session on the machine, so that an updater of another user is
// kept off the device too.
constexpr const char* kNamePrefix = "Global\\TarvikUpdater-";

// The object's name for a device: its DOS name in upper case (COM5 and com5
// are one port); a backslash, which object names may not hold, becomes "_".
std::string ObjectName(const std::string& dosName) {
    std::string name = kNamePrefix;
    for (const char c : dosName) {
        name += c == '\\' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

}  // namespace

struct DeviceLock::Handle {
    HANDLE event = nullptr;
    std::string key;
    std::string lockName;
};

DeviceLock::DeviceLock() : handle(std::make_unique<Handle>()) {}

DeviceLock::~DeviceLock() {
    Release();
}

SerialOpenResult DeviceLock::Acquire(const std::string& devicePath) {
    // A remote line (RFC 2217) is known by its endpoint's canonical text.
    const bool remote = IsRemoteLineText(devicePath);
    const std::string dosName =
        remote ? CanonicalRemoteLineText(devicePath) : DosDeviceName(devicePath);
    if (!remote && DosDeviceTarget(dosName).empty()) {
        // Nothing to keep; opening it will say that it is missing.
        Release();
        return SerialOpenResult{SerialOpenStatus::kNoSuchDevice, ERROR_FILE_NOT_FOUND, devicePath};
    }
    const std::string key = ObjectName(dosName);
    handle->lockName = key;
    if (Held()) {
        if (handle->key == key) {
            return SerialOpenResult{SerialOpenStatus::kOk, 0, devicePath};
        }
        Release();
    }
    // Whoever creates the object holds the lock; it exists as long as a handle
    // to it is open, and the system closes the handles of a process that ends.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, WideFromUtf8(key).c_str());
    const DWORD error = GetLastError();
    if (event == nullptr) {
        return SerialOpenResult{SerialOpenStatus::kLockFailed, static_cast<int>(error), devicePath};
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return SerialOpenResult{SerialOpenStatus::kInUse, ERROR_ALREADY_EXISTS, devicePath};
    }
    handle->event = event;
    handle->key = key;
    return SerialOpenResult{SerialOpenStatus::kOk, 0, devicePath};
}

void DeviceLock::Release() {
    if (handle->event != nullptr) {
        CloseHandle(handle->event);
        handle->event = nullptr;
    }
    handle->key.clear();
}

bool DeviceLock::Held() const {
    return handle->event != nullptr;
}

const std::string& DeviceLock::LockName() const {
    return handle->lockName;
}
