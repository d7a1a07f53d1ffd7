#include "update/update_log.h"

#include <filesystem>
#include <utility>

#include "platform/utf8_path.h"

namespace {

// Lines held before the log begins: a connection check writes a handful until
// its port opens; a bound keeps a run that never begins from growing.
constexpr std::size_t kMaxWaitingLines = 1000;

// How many names a log may take (the one asked for among them) before the
// run gives up logging: runs at once from one folder are a handful.
constexpr int kLogNames = 100;

// The name before the extension and the extension ("" when none); a leading
// dot starts the name, not an extension.
std::pair<std::string, std::string> SplitExtension(const std::string& path) {
    const std::filesystem::path file = PathFromUtf8(path);
    const std::string extension = Utf8FromPath(file.extension());
    const std::string name = Utf8FromPath(file.filename());
    if (extension.empty() || extension == name) {
        return {path, ""};
    }
    return {path.substr(0, path.size() - extension.size()), extension};
}

}  // namespace

std::string PreviousLogPath(const std::string& path) {
    const auto [name, extension] = SplitExtension(path);
    return name + ".prev" + extension;
}

std::string AlternativeLogPath(const std::string& path, int n) {
    const auto [name, extension] = SplitExtension(path);
    return name + "." + std::to_string(n) + extension;
}

void UpdateLog::SetProblemHandler(ProblemHandler handler) {
    std::lock_guard<std::mutex> guard(lock);
    problemHandler = std::move(handler);
}

void UpdateLog::SetMovedHandler(MovedHandler handler) {
    std::lock_guard<std::mutex> guard(lock);
    movedHandler = std::move(handler);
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
    writtenPath.clear();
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
// before (nor written through: opening refuses it). A log that another run
// holds is left whole, and the next free name of its own is taken instead.
void UpdateLog::BeginLocked() {
    waiting = false;
    std::vector<std::string> lines = std::move(waitingLines);
    waitingLines.clear();
    std::string path = openedPath;
    OwnedOpenResult opened = file.OpenOwned(path, PreviousLogPath(path));
    for (int n = 2; opened.error == kHeldByAnotherRun && n <= kLogNames; ++n) {
        path = AlternativeLogPath(openedPath, n);
        opened = file.OpenOwned(path, PreviousLogPath(path));
    }
    if (opened.error != 0) {
        failed = true;
        ReportLocked(opened.error == kHeldByAnotherRun ? openedPath : opened.failedPath,
                     opened.error);
        return;
    }
    writtenPath = path;
    if (path != openedPath && movedHandler) {
        movedHandler(openedPath, path);
    }
    for (const std::string& line : lines) {
        const int written = file.WriteLine(line);
        if (written != 0) {
            failed = true;
            ReportLocked(path, written);
            return;
        }
    }
}

void UpdateLog::Close() {
    std::lock_guard<std::mutex> guard(lock);
    file.Close();
    writtenPath.clear();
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
        ReportLocked(writtenPath, error);
    }
}

bool UpdateLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock);
    return file.IsOpen() && !failed;
}

std::string UpdateLog::WrittenPath() {
    std::lock_guard<std::mutex> guard(lock);
    return writtenPath;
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
