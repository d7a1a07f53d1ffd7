#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/remote_line_address.h"
#include "platform/state_folder.h"
#include "platform/written_file.h"

namespace {

// Another user's updater opens the same file to lock it; reading is enough
// for flock.
constexpr mode_t kLockFileMode = 0644;

// Empty when the path leads to nothing.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Opens the lock file, creating it when missing; -1 with `error` set when it
// cannot be had. A lock folder may be shared by all users: links are not
// followed, and only a plain file of our making or another updater's is used
// (never a FIFO, a folder or a device planted under the name): kNotAPlainFile.
int OpenLockFile(const std::string& path, int& error) {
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
            error = errno == ELOOP ? kNotAPlainFile : errno;
            return -1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            error = kNotAPlainFile;
            return -1;
        }
        return fd;
    }
    error = EEXIST;
    return -1;
}

}  // namespace

struct DeviceLock::Handle {
    int fd = -1;
    std::string key;
    std::string lockFile;
};

DeviceLock::DeviceLock() : handle(std::make_unique<Handle>()) {}

DeviceLock::~DeviceLock() {
    Release();
}

SerialOpenResult DeviceLock::Acquire(const std::string& devicePath) {
    // A remote line (RFC 2217) is known by its endpoint's canonical text.
    const std::string key =
        IsRemoteLineText(devicePath) ? CanonicalRemoteLineText(devicePath) : RealPath(devicePath);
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
    handle->lockFile = DeviceLockFolder() + "/" + DeviceLockFileName(key);
    int openError = 0;
    const int fd = OpenLockFile(handle->lockFile, openError);
    if (fd < 0) {
        return SerialOpenResult{SerialOpenStatus::kLockFailed, openError, devicePath};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return SerialOpenResult{
            error == EWOULDBLOCK ? SerialOpenStatus::kInUse : SerialOpenStatus::kLockFailed, error,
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

const std::string& DeviceLock::LockName() const {
    return handle->lockFile;
}

std::string FirstSharedFolder(const std::vector<std::string>& candidates) {
    constexpr mode_t kShared = S_IWUSR | S_IWGRP | S_IWOTH | S_IXOTH | S_ISVTX;
    for (const std::string& folder : candidates) {
        struct stat st {};
        if (!folder.empty() && folder[0] == '/' && lstat(folder.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && (st.st_mode & kShared) == kShared) {
            return folder;
        }
    }
    return {};
}

std::string DeviceLockFolder() {
    // /tmp is shared on every system; a folder of its own when even it is not,
    // so that the run is refused naming a file that cannot be made.
    const std::string shared = FirstSharedFolder({"/run/lock", "/tmp"});
    return shared.empty() ? std::string("/tmp") : shared;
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
