#include "platform/appended_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/written_file.h"

int AppendLine(const std::string& path, std::string_view line) {
    const int file = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                                            O_NONBLOCK, 0644);
    if (file < 0) {
        return errno == ELOOP || errno == EISDIR ? kNotAPlainFile : errno;
    }
    struct stat status {};
    int error = 0;
    if (fstat(file, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = kNotAPlainFile;
    } else if (flock(file, LOCK_EX) != 0) {
        // Every appender holds the lock from its look at the end to its last
        // byte: the end it cuts back to after a short write is its own.
        error = errno;
    } else {
        std::string whole;
        const off_t end = lseek(file, 0, SEEK_END);
        char last = '\n';
        if (end > 0 && pread(file, &last, 1, end - 1) != 1) {
            last = '\n';
        }
        // A line left without its end (by a program that died in the middle)
        // gets one, so that this record is not glued to it.
        if (last != '\n') {
            whole += '\n';
        }
        whole += line;
        whole += '\n';
        // A short write (a full disk, a size limit) is followed by one more,
        // which tells why; whatever part went in is then taken out again, so
        // that no half record stays.
        size_t done = 0;
        while (done < whole.size() && error == 0) {
            const ssize_t written = write(file, whole.data() + done, whole.size() - done);
            if (written > 0) {
                done += static_cast<size_t>(written);
            } else if (written == 0) {
                error = ENOSPC;
            } else if (errno != EINTR) {
                error = errno;
            }
        }
        if (error != 0 && end >= 0) {
            [[maybe_unused]] const int cut = ftruncate(file, end);
        }
    }
    if (close(file) != 0 && error == 0) {
        error = errno;
    }
    return error;
}
