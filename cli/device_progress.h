#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/device_target.h"

// What one device's tarvik-cli run has told so far, read from its --json
// lines: the state that its display line, its plain lines and its row of the
// summary are made from.
class DeviceProgress {
public:
    DeviceProgress(DeviceTarget target, std::string devicePath, std::string language);

    // Takes one line of the run's output. Returns the plain lines it gives a
    // person (without the device's name), empty for none.
    std::vector<std::string> Take(const std::string& line);

    void Started(uint32_t nowMs);
    // The run ended with `exitStatus` (-1: it could not be started; then
    // `reason` says why).
    void Ended(int exitStatus, uint32_t nowMs, const std::string& reason = {});

    // The redrawn line on a terminal: name, phase, block n of N with percent,
    // and the time so far, at most `width` characters (the phase is cut).
    std::string StatusLine(uint32_t nowMs, size_t nameWidth, size_t width) const;
    // The summary's row: port, device, version before and after, result in
    // words, time.
    std::vector<std::string> SummaryRow() const;

    const DeviceTarget& Target() const { return target; }
    bool HasStarted() const { return started; }
    bool HasEnded() const { return ended; }
    bool Succeeded() const { return ended && exitStatus == 0; }
    int ExitStatus() const { return exitStatus; }
    const std::string& LogFile() const { return logFile; }
    // What the run said at its end beyond its result (where it left the device,
    // what to do), one text per line.
    const std::string& ResultText() const { return resultText; }
    const std::string& ResultDetail() const { return resultDetail; }
    const std::string& VersionBefore() const { return versionBefore; }
    const std::string& VersionAfter() const { return versionAfter; }
    const std::string& DevicePath() const { return devicePath; }
    int Result() const { return result; }
    uint32_t ElapsedMs(uint32_t nowMs) const;

private:
    std::vector<std::string> TakeNotification(const std::string& line);

    DeviceTarget target;
    std::string devicePath;
    std::string language;
    bool started = false;
    bool ended = false;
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
