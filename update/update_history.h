#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/update_result.h"

class UpdateController;

// One update attempt as the history records it: one JSON line in
// TarvikUpdaterHistory.jsonl beside the update log, so that afterwards it can
// be told which device got which image when, and how it ended.
struct UpdateHistoryEntry {
    std::string started;  // UTC, "2026-12-17T04:12:33Z"
    std::string ended;
    std::string program;  // "tarvik-cli 2.0"
    std::string host;
    std::string user;
    std::string port;           // "COM5"
    std::string device;         // the device path or endpoint behind it
    std::string foundAs;        // "firmware" or "bios": what answered before the update
    std::string versionBefore;  // as far as it was read
    std::string versionAfter;   // empty unless the device was found again
    int baudRate = 0;           // the line rate the check found (115200: the boot loader)
    std::string image;          // file names, without their folder
    uint64_t imageSize = 0;
    std::string imageSha256;  // empty when the file was refused before it was read
    std::string dsp;          // empty without DSP firmware
    uint64_t dspSize = 0;
    std::string dspSha256;
    int result = 0;
    std::string resultName;
    std::string deviceLeft;  // where the run left the device (DeviceStageName)
    std::string logFile;
};

std::string HistoryLine(const UpdateHistoryEntry& entry);
// The entry that `line` records; false when it is not a history line, or when
// a number in it is no whole number in its field's range.
bool ParseHistoryLine(const std::string& line, UpdateHistoryEntry& entry);

constexpr const char* kHistoryFileName = "TarvikUpdaterHistory.jsonl";
// The history beside the log at `logPath`.
std::string HistoryPathBeside(const std::string& logPath);

// Adds the entry's line to the history at `path`: 0 or the system's error.
int AppendHistory(const std::string& path, const UpdateHistoryEntry& entry);

// The time `secondsSinceEpoch` in UTC, ISO 8601 with seconds and a Z.
std::string UtcTimeText(int64_t secondsSinceEpoch);
std::string UtcNowText();

// Records the update attempts of one controller: Begin before StartUpdate,
// Finish once its result is known (after OnUpdateDone), which appends the
// line. Both on the controller's owner thread.
class UpdateHistoryRecorder {
public:
    explicit UpdateHistoryRecorder(std::string program);

    void Begin(UpdateController& controller);
    // 0, or the system's error when the line could not be added; the path
    // tried is HistoryPath() then.
    int Finish(UpdateController& controller, UpdateResult result);
    const std::string& HistoryPath() const { return historyPath; }

private:
    std::string program;
    UpdateHistoryEntry entry;
    bool begun = false;
    std::string historyPath;
};
