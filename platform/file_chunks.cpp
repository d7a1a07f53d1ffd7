#include "platform/file_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileChunks::~FileChunks() {
    Close();
}

void FileChunks::Close() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

SmallFileStatus FileChunks::Open(const std::string& path, std::size_t maxBytes) {
    Close();
    limit = maxBytes;
    given = 0;
    // Non-blocking, so that a FIFO does not wait for a writer before fstat
    // tells what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? SmallFileStatus::kMissing
                                                   : SmallFileStatus::kFailed;
    }
    descriptor = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return SmallFileStatus::kNotAFile;
    }
    // A size over the limit refuses the file before a byte is used; a size
    // under it is not trusted (files of the kernel's pseudo file systems
    // report none), so Next counts as well.
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
        Close();
        return SmallFileStatus::kTooLarge;
    }
    return SmallFileStatus::kOk;
}

SmallFileStatus FileChunks::Next(std::span<char> buffer, std::size_t& count) {
    count = 0;
    if (descriptor < 0) {
        return SmallFileStatus::kOk;
    }
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return SmallFileStatus::kFailed;
        }
        if (static_cast<std::size_t>(n) > limit - given) {
            return SmallFileStatus::kTooLarge;
        }
        given += static_cast<std::size_t>(n);
        count = static_cast<std::size_t>(n);
        return SmallFileStatus::kOk;
    }
}
