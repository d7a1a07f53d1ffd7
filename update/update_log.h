#pragma once

#include <fstream>
#include <functional>
#include <mutex>
#include <string>

// The plain-text log of an update run. Lines come from a worker and from the
// owner thread; each is written whole under one lock and flushed at once, so
// a viewer opened meanwhile sees every line written so far. A log that could
// not be opened drops its lines: writing the log never stops an update.
class UpdateLog {
public:
    // Told, on the thread that found it, the first time since Open that the log
    // could not be opened or written, with the system's error (0 when unknown).
    using ProblemHandler = std::function<void(const std::string& path, int systemError)>;

    void SetProblemHandler(ProblemHandler handler);

    // Closes a file that is open, keeps a previous log at `path` that holds
    // anything as PreviousLogPath(path), and opens `path` truncated to empty.
    // Returns whether the log is open.
    bool Open(const std::string& path);
    void Close();
    void WriteLine(const std::string& line);
    bool IsOpen();

private:
    void ReportLocked(int systemError);

    std::mutex lock;
    std::ofstream stream;
    std::string openedPath;
    bool problemReported = false;
    ProblemHandler problemHandler;
};

// Where the previous run's log is kept: "<name>.prev<extension>" beside it
// (TarvikUpdaterLog.txt -> TarvikUpdaterLog.prev.txt; a name without an
// extension gets ".prev" appended).
std::string PreviousLogPath(const std::string& path);
