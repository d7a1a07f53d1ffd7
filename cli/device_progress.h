#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/device_target.h"

// What one device's tarvik-cli run has told so far, read from its --json
// lines: the state that its display line, its plain lines and its row of the
// summary are made from.
class DeviceProgress {
public:
    // `update`: the run updates its device (not --check), so that only its
    // update's end is its result.
    DeviceProgress(DeviceTarget target, std::string devicePath, std::string language,
                   bool update = true);

    // Takes one line of the run's output, whatever it holds. Returns the plain
    // lines it gives a person (without the device's name, each safe to show),
    // empty for none.
    std::vector<std::string> Take(const std::string& line);
    // Whether the line last taken was a JSON object (a notification), which
    // --json output may carry on as it is.
    bool TookAnObject() const { return tookObject; }

    void Started(uint32_t nowMs);
    // The run ended with `exitStatus` (-1: it could not be started; then
    // `reason` says why). A run that ended without its result (killed, crashed,
    // or what it said made no sense) says so, and where its device may be.
    void Ended(int exitStatus, uint32_t nowMs, const std::string& reason = {});
    // The run ended without the result it had to give; its device's state is
    // not known.
    bool EndedWithoutResult() const { return ended && noResult; }
    // A line for the advice after the summary (the history's trouble).
    void AddAdvice(const std::string& text);

    // The redrawn line on a terminal: name, phase, block n of N with percent,
    // and the time so far, at most `width` characters (the phase is cut).
    std::string StatusLine(uint32_t nowMs, size_t nameWidth, size_t width) const;
    // The summary's row: port, device, version before and after, result in
    // words, time.
    std::vector<std::string> SummaryRow() const;

    const DeviceTarget& Target() const { return target; }
    bool HasStarted() const { return started; }
    bool HasEnded() const { return ended; }
    bool Succeeded() const { return ended && exitStatus == 0 && !noResult; }
    int ExitStatus() const { return exitStatus; }
    const std::string& LogFile() const { return logFile; }
    // What the run said at its end beyond its result (where it left the device,
    // what to do), one text per line.
    const std::string& ResultText() const { return resultText; }
    const std::string& ResultDetail() const { return resultDetail; }
    // What the run advised beyond its result: where it left the device, that
    // its port went away or is in use, what to do; one text per line.
    const std::string& Advice() const { return advice; }
    // What answered before the update ("firmware", "bios"; empty: unknown).
    const std::string& FoundAs() const { return foundAs; }
    const std::string& VersionBefore() const { return versionBefore; }
    const std::string& VersionAfter() const { return versionAfter; }
    const std::string& DevicePath() const { return devicePath; }
    int Result() const { return result; }
    uint32_t ElapsedMs(uint32_t nowMs) const;

private:
    std::vector<std::string> TakeNotification(const nlohmann::json& object);

    DeviceTarget target;
    std::string devicePath;
    std::string language;
    bool update = true;
    bool started = false;
    bool ended = false;
    bool tookObject = false;
    bool finalSeen = false;   // the notification that ends the run came
    bool noResult = false;
    bool updateStarted = false;
    bool flashChanging = false;  // the transfer began: the flash may be erased
    std::string advice;
    std::string foundAs;
    int exitStatus = -1;
    uint32_t startMs = 0;
    uint32_t endMs = 0;
    std::string phase;
    int block = 0;
    int blocks = 0;
    int lastTenth = -1;
    std::string versionBefore;
    std::string versionAfter;
    int result = -1;
    std::string resultText;
    std::string resultDetail;
    std::string logFile;
    std::string lastMessage;  // the last line that was no notification
};

// A duration as minutes and seconds, "1:05".
std::string MinutesSeconds(uint32_t milliseconds);
