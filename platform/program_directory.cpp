/*
 * Finds the running executable through the /proc/self/exe link, derives its folder, and gives path
 * strings a trailing "/".
 */
#include "platform/program_directory.h"

#include <unistd.h>

#include <climits>

std::string WithTrailingSeparator(std::string directory) {
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so the returned length bounds the string; a failure
    // gives empty.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string ExecutableDirectory() {
    std::string directory = ExecutablePath();
    if (directory.empty()) {
        return {};
    }
    // Keeps everything up to and including the last slash: "/opt/up/bin/tool" becomes
    // "/opt/up/bin/".
    directory.erase(directory.find_last_of('/') + 1);
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}
