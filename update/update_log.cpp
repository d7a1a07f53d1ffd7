#include "update/update_log.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// Only a plain file that holds something is kept: an empty one would replace
// an earlier log that says more, and a device (a log sent to /dev/null) must
// never be moved.
void KeepPrevious(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status) ||
        std::filesystem::file_size(path, error) == 0 || error) {
        return;
    }
    std::filesystem::rename(path, PreviousLogPath(path), error);
}

}  // namespace

std::string PreviousLogPath(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string extension = file.extension().string();
    const std::string name = file.filename().string();
    if (extension.empty() || extension == name) {
        return path + ".prev";
    }
    return path.substr(0, path.size() - extension.size()) + ".prev" + extension;
}

void UpdateLog::SetProblemHandler(ProblemHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    problemHandler_ = std::move(handler);
}

bool UpdateLog::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stream_.is_open()) {
        stream_.close();
    }
    stream_.clear();
    path_ = path;
    problemReported_ = false;
    KeepPrevious(path);
    errno = 0;
    stream_.open(path, std::ios::out | std::ios::trunc);
    if (!stream_.is_open()) {
        ReportLocked(errno);
        return false;
    }
    return true;
}

void UpdateLog::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (stream_.is_open()) {
        stream_.close();
    }
}

void UpdateLog::WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stream_.is_open() || !stream_) {
        return;
    }
    errno = 0;
    stream_ << line << '\n';
    stream_.flush();
    if (!stream_) {
        ReportLocked(errno);
    }
}

bool UpdateLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock_);
    return stream_.is_open() && stream_.good();
}

void UpdateLog::ReportLocked(int systemError) {
    if (problemReported_) {
        return;
    }
    problemReported_ = true;
    if (problemHandler_) {
        problemHandler_(path_, systemError);
    }
}
