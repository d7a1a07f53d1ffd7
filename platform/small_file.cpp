#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

SmallFileStatus ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content) {
    // Non-blocking, so that a FIFO does not wait for a writer before fstat
    // tells what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? SmallFileStatus::kMissing
                                                   : SmallFileStatus::kFailed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SmallFileStatus::kNotAFile;
    }
    // Reading on past the limit by one chunk tells a file that is too large
    // from one that fills the limit exactly; the size that stat gives is not
    // trusted (files of the kernel's pseudo file systems report none).
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return SmallFileStatus::kFailed;
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return SmallFileStatus::kTooLarge;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    content = std::move(bytes);
    return SmallFileStatus::kOk;
}
