#include "update/update_log.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"

namespace {

// Only a plain file that holds something is kept: an empty one would replace
// an earlier log that says more, and a device (a log sent to /dev/null) must
// never be moved.
void KeepPrevious(const std::string& path) {
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    if (error || !std::filesystem::is_regular_file(status) ||
        std::filesystem::file_size(file, error) == 0 || error) {
        return;
    }
    std::filesystem::rename(file, PathFromUtf8(PreviousLogPath(path)), error);
}

}  // namespace

std::string PreviousLogPath(const std::string& path) {
    const std::filesystem::path file = PathFromUtf8(path);
    const std::string extension = Utf8FromPath(file.extension());
    const std::string name = Utf8FromPath(file.filename());
    if (extension.empty() || extension == name) {
        return path + ".prev";
    }
    return path.substr(0, path.size() - extension.size()) + ".prev" + extension;
}

void UpdateLog::SetProblemHandler(ProblemHandler handler) {
    std::lock_guard<std::mutex> guard(lock);
    problemHandler = std::move(handler);
}

bool UpdateLog::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    if (stream.is_open()) {
        stream.close();
    }
    stream.clear();
    openedPath = path;
    problemReported = false;
    KeepPrevious(path);
    errno = 0;
    stream.open(PathFromUtf8(path), std::ios::out | std::ios::trunc);
    if (!stream.is_open()) {
        ReportLocked(errno);
        return false;
    }
    return true;
}

void UpdateLog::Close() {
    std::lock_guard<std::mutex> guard(lock);
    if (stream.is_open()) {
        stream.close();
    }
}

void UpdateLog::WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    if (!stream.is_open() || !stream) {
        return;
    }
    errno = 0;
    stream << line << '\n';
    stream.flush();
    if (!stream) {
        ReportLocked(errno);
    }
}

bool UpdateLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock);
    return stream.is_open() && stream.good();
}

void UpdateLog::ReportLocked(int systemError) {
    if (problemReported) {
        return;
    }
    problemReported = true;
    if (problemHandler) {
        problemHandler(openedPath, systemError);
    }
}
