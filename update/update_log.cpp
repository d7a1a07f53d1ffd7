#include "update/update_log.h"

void UpdateLog::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stream_.is_open()) {
        stream_.close();
    }
    stream_.clear();
    stream_.open(path, std::ios::out | std::ios::trunc);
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
    stream_ << line << '\n';
    stream_.flush();
}

bool UpdateLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock_);
    return stream_.is_open() && stream_.good();
}
