#pragma once

#include <fstream>
#include <mutex>
#include <string>

// The plain-text log of an update run. Lines come from a worker and from the
// owner thread; each is written whole under one lock and flushed at once, so
// a viewer opened meanwhile sees every line written so far. A log that could
// not be opened drops its lines: writing the log never stops an update.
class UpdateLog {
public:
    // Closes a file that is open and opens `path` truncated to empty.
    void Open(const std::string& path);
    void Close();
    void WriteLine(const std::string& line);
    bool IsOpen();

private:
    std::mutex lock_;
    std::ofstream stream_;
};
