#include "platform/written_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr mode_t kLogFileMode = 0644;

// Why a file that opened is not written.
int RefusalOf(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 ? 0 : kNotAPlainFile;
}

}  // namespace

struct WrittenFile::Handle {
    int fd = -1;
};

WrittenFile::WrittenFile() : handle(std::make_unique<Handle>()) {}

WrittenFile::~WrittenFile() {
    Close();
}

int WrittenFile::OpenEmpty(const std::string& path) {
    Close();
    // Not truncated by open: only what is known to be a regular file is
    // emptied. Non-blocking, so that a FIFO without a reader does not wait.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          kLogFileMode);
    if (fd < 0) {
        // ELOOP for a link; ENXIO for a FIFO nobody reads; EISDIR for a folder.
        return errno == ELOOP || errno == ENXIO || errno == EISDIR ? kNotAPlainFile : errno;
    }
    struct stat st {};
    int error = fstat(fd, &st) != 0 ? errno : RefusalOf(st);
    if (error == 0 && ftruncate(fd, 0) != 0) {
        error = errno;
    }
    if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        return error;
    }
    handle->fd = fd;
    return 0;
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

bool FileHoldsData(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

int RenameReplacing(const std::string& from, const std::string& to) {
    // rename(2) replaces `to` atomically, and refuses a folder there (EISDIR).
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
