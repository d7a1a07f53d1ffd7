#include "update/update_log.h"

#include <filesystem>

#include "platform/utf8_path.h"

namespace {

// Lines held before the log begins: a connection check writes a handful until
// its port opens; a bound keeps a run that never begins from growing.
constexpr std::size_t kMaxWaitingLines = 1000;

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
    OpenOnBegin(path);
    Begin();
    return IsOpen();
}

void UpdateLog::OpenOnBegin(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    file.Close();
    failed = false;
    problemReported = false;
    openedPath = path;
    waiting = true;
    waitingLines.clear();
}

void UpdateLog::Begin() {
    std::lock_guard<std::mutex> guard(lock);
    if (waiting) {
        BeginLocked();
    }
}

// Only a plain file that holds something is kept: an empty one would replace
// an earlier log that says more, and a link is never moved over the log of
// before (nor written through: opening refuses it).
void UpdateLog::BeginLocked() {
    waiting = false;
    std::vector<std::string> lines = std::move(waitingLines);
    waitingLines.clear();
    if (FileHoldsData(openedPath)) {
        const std::string previous = PreviousLogPath(openedPath);
        const int error = RenameReplacing(openedPath, previous);
        if (error != 0) {
            failed = true;
            ReportLocked(previous, error);
            return;
        }
    }
    const int error = file.OpenEmpty(openedPath);
    if (error != 0) {
        failed = true;
        ReportLocked(openedPath, error);
        return;
    }
    for (const std::string& line : lines) {
        const int written = file.WriteLine(line);
        if (written != 0) {
            failed = true;
            ReportLocked(openedPath, written);
            return;
        }
    }
}

void UpdateLog::Close() {
    std::lock_guard<std::mutex> guard(lock);
    file.Close();
    waiting = false;
    waitingLines.clear();
}

void UpdateLog::WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    if (waiting) {
        if (waitingLines.size() < kMaxWaitingLines) {
            waitingLines.push_back(line);
        }
        return;
    }
    if (!file.IsOpen() || failed) {
        return;
    }
    const int error = file.WriteLine(line);
    if (error != 0) {
        failed = true;
        ReportLocked(openedPath, error);
    }
}

bool UpdateLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock);
    return file.IsOpen() && !failed;
}

void UpdateLog::ReportLocked(const std::string& path, int systemError) {
    if (problemReported) {
        return;
    }
    problemReported = true;
    if (problemHandler) {
        problemHandler(path, systemError);
    }
}
