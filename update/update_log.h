#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/written_file.h"

// The plain-text log of an update run. Lines come from a worker and from the
// owner thread; each is written whole under one lock and at once, so a viewer
// opened meanwhile sees every line written so far. A log that could not be
// opened drops its lines: writing the log never stops an update.
//
// The log is never written through a link, and the previous run's log is kept
// by a rename that replaces the older one in one step: when it cannot be kept
// (a folder in its place), the new run is not logged rather than overwrite it.
//
// A log is its run's own while the run has it open: another run (of either
// front end, on another device, from the same folder) neither keeps it as the
// previous log nor empties it, but writes its log under a name of its own
// beside it (AlternativeLogPath) and says so.
class UpdateLog {
public:
    // Told, on the thread that found it, the first time since Open that the log
    // could not be kept, opened or written: the file concerned and the system's
    // error (0 when unknown; kHeldByAnotherRun when other runs hold the log and
    // every other name it could have).
    using ProblemHandler = std::function<void(const std::string& path, int systemError)>;
    // Told, on the thread that found it, that the log asked for is another
    // run's and this run's log is written to `used` instead.
    using MovedHandler = std::function<void(const std::string& taken, const std::string& used)>;

    void SetProblemHandler(ProblemHandler handler);
    void SetMovedHandler(MovedHandler handler);

    // Closes a file that is open, keeps a previous log at `path` that holds
    // anything as PreviousLogPath(path), and opens `path` emptied (when another
    // run holds it, the first free AlternativeLogPath, treated alike). Returns
    // whether the log is open.
    bool Open(const std::string& path);
    // As Open, but only once Begin() is called: until then the lines wait in
    // memory and the files stay as they are. A run that never reaches a device
    // (its port is missing, no serial port, or held by another run) leaves the
    // logs of earlier runs alone.
    void OpenOnBegin(const std::string& path);
    void Begin();
    void Close();
    void WriteLine(const std::string& line);
    // Whether the log holds every line written since Open (or Begin).
    bool IsOpen();
    // The file that holds the lines since Begin: the path asked for, or the
    // name of its own that the run took; empty before Begin and after Close,
    // or when no file could be opened.
    std::string WrittenPath();

private:
    void BeginLocked();
    void ReportLocked(const std::string& path, int systemError);

    std::mutex lock;
    WrittenFile file;
    bool failed = false;
    bool waiting = false;
    std::vector<std::string> waitingLines;
    std::string openedPath;
    std::string writtenPath;
    bool problemReported = false;
    ProblemHandler problemHandler;
    MovedHandler movedHandler;
};

// Where the previous run's log is kept: "<name>.prev<extension>" beside it
// (TarvikUpdaterLog.txt -> TarvikUpdaterLog.prev.txt; a name without an
// extension gets ".prev" appended).
std::string PreviousLogPath(const std::string& path);

// The log's name for a run that finds `path` held by another: "<name>.<n>" before
// the extension (TarvikUpdaterLog.txt -> TarvikUpdaterLog.2.txt for n = 2).
// A device's log name never has this form, so the two cannot meet.
std::string AlternativeLogPath(const std::string& path, int n);
