#include "platform/program_directory.h"

#include <unistd.h>

#include <climits>

std::string WithTrailingSeparator(std::string directory) {
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return {};
    }
    std::string directory(path, static_cast<size_t>(length));
    directory.erase(directory.find_last_of('/') + 1);
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}
