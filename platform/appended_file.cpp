#include "platform/appended_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int AppendLine(const std::string& path, std::string_view line) {
    const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                                            O_NONBLOCK, 0644);
    if (file < 0) {
        return errno;
    }
    struct stat status {};
    int error = 0;
    if (fstat(file, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else {
        std::string whole(line);
        whole += '\n';
        const ssize_t written = write(file, whole.data(), whole.size());
        if (written < 0) {
            error = errno;
        } else if (static_cast<size_t>(written) != whole.size()) {
            error = ENOSPC;
        }
    }
    if (close(file) != 0 && error == 0) {
        error = errno;
    }
    return error;
}
