#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/device_stage.h"
#include "update/update_result.h"

class UpdateController;
struct FirmwareSnapshot;

constexpr const char* kAlreadyCurrentName = "ALREADY_CURRENT";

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
    // A run writes its record as it first touches the device (`begun`, with
    // the result -1 NO_RESULT and the device "unknown"), and the whole record
    // again, with the same id, at its end. A begun record that no later one
    // completes is a run that ended without a word (killed, the power gone).
    // Records of older versions have no id and are whole as they are.
    std::string id;
    bool begun = false;
    // False for a run that found the device already running the image's
    // version and left it alone (resultName "ALREADY_CURRENT"). Only such
    // lines carry the field: the lines of updates read as before.
    bool changed = true;
};

std::string HistoryLine(const UpdateHistoryEntry& entry);
// The entry that `line` records; false when it is not a history line, or when
// a number in it is no whole number in its field's range.
bool ParseHistoryLine(const std::string& line, UpdateHistoryEntry& entry);

// Of `entries` (in the history's order), the positions of those that stand for
// an attempt: a begun record is left out when a whole record with its id is
// among them; one that none completes stays, for a run that ended without a
// word.
std::vector<size_t> AttemptRecords(const std::vector<UpdateHistoryEntry>& entries);

// A new record id: 16 hexadecimal digits no other run picks.
std::string NewHistoryRecordId();

constexpr const char* kHistoryFileName = "TarvikUpdaterHistory.jsonl";
// The history beside the log at `logPath`.
std::string HistoryPathBeside(const std::string& logPath);

// Adds the entry's line to the history at `path`: 0 or the system's error.
int AppendHistory(const std::string& path, const UpdateHistoryEntry& entry);

// The time `secondsSinceEpoch` in UTC, ISO 8601 with seconds and a Z.
std::string UtcTimeText(int64_t secondsSinceEpoch);
std::string UtcNowText();

// Records the update attempts of one controller: Begin before StartUpdate;
// Touched when the update is about to send its first request (OnDeviceTouched),
// which appends the begun record; Finish once its result is known (after
// OnUpdateDone), which appends the whole record. All on the controller's owner
// thread, except FinishAtOnce; the caller holds one lock around every call.
class UpdateHistoryRecorder {
public:
    explicit UpdateHistoryRecorder(std::string program);

    // The id that pairs the begun record with its completion, when another
    // program completes it for a run that ends without a word (a run of
    // several devices); else each attempt gets one of its own.
    void UseRecordId(std::string id) { givenId = std::move(id); }
    void Begin(UpdateController& controller);
    // 0, or the system's error when the begun record could not be added (said
    // by Finish, which meets the same history).
    int Touched(UpdateController& controller);
    // 0, or the system's error when the line could not be added; the path
    // tried is HistoryPath() then.
    int Finish(UpdateController& controller, UpdateResult result);
    // The record of an update that ends at once (a second interruption) while
    // its worker still runs: what was known when the device was touched, the
    // result UPDATE_INTERRUPTED and where the device was left. Reads nothing
    // of the controller, so that any thread may call it.
    int FinishAtOnce(DeviceStage stage);
    // An attempt has begun and its whole record is not written yet.
    bool Open() const { return begun; }
    // Finish for a device that already runs the image's version and was left
    // alone: the record names the files it was compared with.
    int FinishAlreadyCurrent(UpdateController& controller, const FirmwareSnapshot& image,
                             const FirmwareSnapshot& dsp);
    const std::string& HistoryPath() const { return historyPath; }
    // What the begun attempt knows: the version before, the log.
    const UpdateHistoryEntry& Entry() const { return entry; }

private:
    // The log and the history beside it; false when the log is no plain file
    // (historyPath then names it).
    bool FindHistory(UpdateController& controller);
    // The files as the update read them.
    void NoteFiles(UpdateController& controller);

    std::string program;
    std::string givenId;
    UpdateHistoryEntry entry;
    bool begun = false;
    std::string historyPath;
    bool historyFound = false;
};
