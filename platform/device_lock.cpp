#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/remote_line_address.h"
#include "platform/state_folder.h"

namespace {

// Another user's updater opens the same file to lock it; reading is enough
// for flock.
constexpr mode_t kLockFileMode = 0644;

// Empty when the path leads to nothing.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Opens the lock file, creating it when missing. A lock folder may be shared by
// all users: links are not followed, and only a plain file of our making or
// another updater's is used (never a FIFO or a device planted under the name).
int OpenLockFile(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
            if (fd >= 0) {
                fchmod(fd, kLockFileMode);
            } else if (errno == EEXIST) {
                continue;
            }
        }
        if (fd < 0) {
            return -1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

struct DeviceLock::Handle {
    int fd = -1;
    std::string key;
};

DeviceLock::DeviceLock() : handle(std::make_unique<Handle>()) {}

DeviceLock::~DeviceLock() {
    Release();
}

SerialOpenResult DeviceLock::Acquire(const std::string& devicePath) {
    // A remote line (RFC 2217) is known by its endpoint's canonical text.
    const std::string key = IsRemoteLineText(devicePath) ? devicePath : RealPath(devicePath);
    if (key.empty()) {
        // Nothing to keep; opening it will say that it is missing.
        Release();
        return SerialOpenResult{SerialOpenStatus::kNoSuchDevice, ENOENT, devicePath};
    }
    if (Held()) {
        if (handle->key == key) {
            return SerialOpenResult{SerialOpenStatus::kOk, 0, devicePath};
        }
        Release();
    }
    const std::string folder = DeviceLockFolder();
    if (folder.empty()) {
        return SerialOpenResult{SerialOpenStatus::kFailed, EACCES, devicePath};
    }
    const int fd = OpenLockFile(folder + "/" + DeviceLockFileName(key));
    if (fd < 0) {
        const int error = errno;
        return SerialOpenResult{SerialOpenStatus::kFailed, error, devicePath};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return SerialOpenResult{
            error == EWOULDBLOCK ? SerialOpenStatus::kInUse : SerialOpenStatus::kFailed, error,
            devicePath};
    }
    handle->fd = fd;
    handle->key = key;
    return SerialOpenResult{SerialOpenStatus::kOk, 0, devicePath};
}

void DeviceLock::Release() {
    if (handle->fd >= 0) {
        // The file stays: removing it would race with a process that has it
        // open and is about to lock it.
        ::close(handle->fd);
        handle->fd = -1;
    }
    handle->key.clear();
}

bool DeviceLock::Held() const {
    return handle->fd >= 0;
}

std::string FirstWritableFolder(const std::vector<std::string>& candidates) {
    for (const std::string& folder : candidates) {
        if (!folder.empty() && folder[0] == '/' && CanCreateFilesIn(folder)) {
            return folder;
        }
    }
    return {};
}

std::string DeviceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return FirstWritableFolder({"/run/lock", runtime != nullptr ? runtime : "", "/tmp"});
}

std::string DeviceLockFileName(const std::string& realPath) {
    std::string name = "TarvikUpdater";
    for (const char c : realPath) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/') {
            name += '-';
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                   c == '.' || c == '_') {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            name += escaped;
        }
    }
    return name + ".lock";
}
