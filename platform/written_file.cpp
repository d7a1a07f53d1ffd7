#include "platform/written_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr mode_t kLogFileMode = 0644;
// Each attempt that fails this way lost a race to a run that kept the file
// as its previous one between our open and our lock: the name leads to a new
// file, which the next attempt opens.
constexpr int kOwnAttempts = 4;

// Why a file that opened is not written: it must be a regular file, and one
// with no other name. A file with another name may still be kept as the
// previous log, which leaves its content as it is.
int RefusalOf(const struct stat& st, bool written) {
    return S_ISREG(st.st_mode) && (!written || st.st_nlink == 1) ? 0 : kNotAPlainFile;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor closed when it goes out of scope, unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }
    int Release() {
        const int released = fd;
        fd = -1;
        return released;
    }

private:
    int fd;
};

// Opens `path` for writing without emptying it; -1 with `error` set when it
// cannot be. Non-blocking, so that a FIFO without a reader does not wait.
int OpenForWriting(const std::string& path, int extraFlags, int& error) {
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags,
               kLogFileMode);
    if (fd < 0) {
        // ELOOP for a link; ENXIO for a FIFO nobody reads; EISDIR for a folder.
        error = errno == ELOOP || errno == ENXIO || errno == EISDIR ? kNotAPlainFile : errno;
    }
    return fd;
}

// Takes the file's lock without waiting: 0, kHeldByAnotherRun or the error.
int LockOwn(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK ? kHeldByAnotherRun : errno;
}

// Makes `path` anew (it was just renamed away) and locks it: whoever made or
// locked it first in the meantime has it.
int OpenNewOwned(const std::string& path, int& fd) {
    int error = 0;
    Descriptor made(OpenForWriting(path, O_EXCL, error));
    if (made.Get() < 0) {
        return error == EEXIST ? kHeldByAnotherRun : error;
    }
    error = LockOwn(made.Get());
    if (error != 0) {
        return error;
    }
    fd = made.Release();
    return 0;
}

}  // namespace

struct WrittenFile::Handle {
    int fd = -1;
};

WrittenFile::WrittenFile() : handle(std::make_unique<Handle>()) {}

WrittenFile::~WrittenFile() {
    Close();
}

// The lock belongs to the file, not to its name: once it is held, the name
// must still lead to that file, or the file was kept as another run's
// previous log in between, and the name's new file is tried.
OwnedOpenResult WrittenFile::OpenOwned(const std::string& path, const std::string& previousPath) {
    Close();
    for (int attempt = 0; attempt < kOwnAttempts; ++attempt) {
        int error = 0;
        Descriptor opened(OpenForWriting(path, 0, error));
        if (opened.Get() < 0) {
            return {error, path};
        }
        struct stat st {};
        error = fstat(opened.Get(), &st) != 0 ? errno : RefusalOf(st, false);
        if (error == 0) {
            error = LockOwn(opened.Get());
        }
        if (error != 0) {
            return {error, path};
        }
        struct stat named {};
        if (lstat(path.c_str(), &named) != 0 || !SameFile(st, named)) {
            continue;
        }
        // Read again under the lock: until then another run may have written.
        if (fstat(opened.Get(), &st) != 0) {
            return {errno, path};
        }
        int fd = -1;
        if (st.st_size == 0) {
            error = RefusalOf(st, true);
            if (error != 0) {
                return {error, path};
            }
            fd = opened.Release();
        } else {
            error = RenameReplacing(path, previousPath);
            if (error != 0) {
                return {error, previousPath};
            }
            // The kept file stays locked until the new one is ours, so that
            // no run takes it for a file of its own meanwhile.
            error = OpenNewOwned(path, fd);
            if (error != 0) {
                return {error, path};
            }
        }
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            error = errno;
            ::close(fd);
            return {error, path};
        }
        handle->fd = fd;
        return {};
    }
    return {kHeldByAnotherRun, path};
}

int WrittenFile::WriteLine(std::string_view line) {
    if (handle->fd < 0) {
        return EBADF;
    }
    std::string whole(line);
    whole += '\n';
    const char* at = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t n = ::write(handle->fd, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

void WrittenFile::Close() {
    if (handle->fd >= 0) {
        ::close(handle->fd);
        handle->fd = -1;
    }
}

bool WrittenFile::IsOpen() const {
    return handle->fd >= 0;
}

PathKind KindAtPath(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? PathKind::kNothing : PathKind::kOther;
    }
    return S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
}

int RenameReplacing(const std::string& from, const std::string& to) {
    // rename(2) replaces `to` atomically, and refuses a folder there (EISDIR).
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
