/*
 * Writes and reads the update history, a file of JSON lines kept in the folder of the run's log.
 * UpdateHistoryRecorder fills one entry from the controller: Begin takes the connection facts,
 * Touched appends a "begun" record carrying the same id once the device is about to be written,
 * and exactly one of Finish, FinishAlreadyCurrent or FinishAtOnce appends the final record. Its
 * begun flag makes each of these a no-op before Begin and after the first finish. ParseHistoryLine
 * reads records back, and AttemptRecords keeps a begun record only when its run never wrote a
 * final one.
 */
#include "update/update_history.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "platform/appended_file.h"
#include "platform/com_port_map.h"
#include "platform/host_identity.h"
#include "platform/utf8_path.h"
#include "platform/written_file.h"
#include "update/device_stage.h"
#include "update/display_text.h"
#include "update/json_line.h"
#include "update/update_controller.h"

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts days from 0000-03-01 instead of 1970-01-01, so that a leap day falls at the end of
    // its year. Traced for days 0: 719468 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306, monthIndex 10, which yields 1970-01-01.
    days += 719468;
    // An era is 400 years of 146097 days; subtracting 146096 first turns the division into a floor
    // for negative day counts.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Removes the leap days of 4, 100 and 400 year cycles before dividing, giving a year of the
    // era from 0 to 399.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months run from March, and five months span 153 days.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Indexes 10 and 11 are January and February, which belong to the next civil year, hence the
    // added year below.
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Only the last path component goes into a record; an empty path stays empty rather than going
// through the path conversion.
std::string FileName(const std::string& path) {
    return path.empty() ? std::string() : Utf8FromPath(PathFromUtf8(path).filename());
}

// A key that is absent or holds anything other than a string reads as empty text.
std::string TextField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A count or code as the history writes it: a whole number that `Number`
// holds. `fits` turns false for any other number (a fraction, 1e308, -1 as a
// size), which no writer of ours gives: converting it would be undefined or
// show a value the record never held, so the line counts as malformed. A field
// that is absent or no number at all reads as zero.
template <typename Number>
Number NumberField(const nlohmann::json& object, const char* key, bool& fits) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return Number{};
    }
    bool inRange = false;
    // Unsigned and signed JSON integers are checked apart, so that -1 read into a uint64_t size
    // fails in_range instead of wrapping.
    if (found->is_number_unsigned()) {
        inRange = std::in_range<Number>(found->get<nlohmann::json::number_unsigned_t>());
    } else if (found->is_number_integer()) {
        inRange = std::in_range<Number>(found->get<nlohmann::json::number_integer_t>());
    } else {
        // A double holds the type's ends exactly: from -2^digits (0 when
        // unsigned) up to, not including, 2^digits.
        const double value = found->get<nlohmann::json::number_float_t>();
        const double above = std::ldexp(1.0, std::numeric_limits<Number>::digits);
        const double lowest = std::numeric_limits<Number>::is_signed ? -above : 0.0;
        inRange =
            std::isfinite(value) && std::trunc(value) == value && value >= lowest && value < above;
    }
    // Once any field fails to fit, fits stays false for the rest of the line.
    fits = fits && inRange;
    return inRange ? found->get<Number>() : Number{};
}

}  // namespace

std::string UtcTimeText(int64_t secondsSinceEpoch) {
    // Adding 86400 before the second modulo keeps the time of day in 0..86399 for times before
    // 1970. For -1 this gives 86399 and day -1, printed as 1969-12-31T23:59:59Z.
    const int64_t secondsOfDay = ((secondsSinceEpoch % 86400) + 86400) % 86400;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays((secondsSinceEpoch - secondsOfDay) / 86400, year, month, day);
    char text[40];
    // The buffer holds 20 characters for a four-digit year; a wider year widens the text and still
    // fits in 40.
    std::snprintf(text, sizeof(text), "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<long long>(year), month, day,
                  static_cast<int>(secondsOfDay / 3600), static_cast<int>(secondsOfDay / 60 % 60),
                  static_cast<int>(secondsOfDay % 60));
    return text;
}

std::string UtcNowText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return UtcTimeText(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Field order is fixed. id, record and changed are written only when they differ from what a
// reader assumes on absence: an empty id, a final record and changed true.
std::string HistoryLine(const UpdateHistoryEntry& entry) {
    JsonLine line;
    line.Add("started", entry.started)
        .Add("ended", entry.ended)
        .Add("program", entry.program)
        .Add("host", entry.host)
        .Add("user", entry.user)
        .Add("port", entry.port)
        .Add("device", entry.device)
        .Add("foundAs", entry.foundAs)
        .Add("versionBefore", entry.versionBefore)
        .Add("versionAfter", entry.versionAfter)
        .Add("baudRate", entry.baudRate)
        .Add("image", entry.image)
        .AddSize("imageSize", entry.imageSize)
        .Add("imageSha256", entry.imageSha256)
        .Add("dsp", entry.dsp)
        .AddSize("dspSize", entry.dspSize)
        .Add("dspSha256", entry.dspSha256)
        .Add("result", entry.result)
        .Add("resultName", entry.resultName)
        .Add("deviceLeft", entry.deviceLeft)
        .Add("logFile", entry.logFile);
    if (!entry.id.empty()) {
        line.Add("id", entry.id);
    }
    if (entry.begun) {
        line.Add("record", "begun");
    }
    if (!entry.changed) {
        line.Add("changed", false);
    }
    return line.Text();
}

bool ParseHistoryLine(const std::string& line, UpdateHistoryEntry& entry) {
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object, so the line is refused.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    // A line needs at least started and result to count as a record.
    if (!object.is_object() || !object.contains("started") || !object.contains("result")) {
        return false;
    }
    bool fits = true;
    entry.started = TextField(object, "started");
    entry.ended = TextField(object, "ended");
    entry.program = TextField(object, "program");
    entry.host = TextField(object, "host");
    entry.user = TextField(object, "user");
    entry.port = TextField(object, "port");
    entry.device = TextField(object, "device");
    entry.foundAs = TextField(object, "foundAs");
    entry.versionBefore = TextField(object, "versionBefore");
    entry.versionAfter = TextField(object, "versionAfter");
    entry.baudRate = NumberField<int>(object, "baudRate", fits);
    entry.image = TextField(object, "image");
    entry.imageSize = NumberField<uint64_t>(object, "imageSize", fits);
    entry.imageSha256 = TextField(object, "imageSha256");
    entry.dsp = TextField(object, "dsp");
    entry.dspSize = NumberField<uint64_t>(object, "dspSize", fits);
    entry.dspSha256 = TextField(object, "dspSha256");
    entry.result = NumberField<int>(object, "result", fits);
    entry.resultName = TextField(object, "resultName");
    entry.deviceLeft = TextField(object, "deviceLeft");
    entry.logFile = TextField(object, "logFile");
    entry.id = TextField(object, "id");
    entry.begun = TextField(object, "record") == "begun";
    const auto changed = object.find("changed");
    // Only an explicit false marks a run that changed nothing; a missing or non-boolean value
    // reads as true.
    entry.changed = changed == object.end() || !changed->is_boolean() || changed->get<bool>();
    // The entry is filled even when false is returned, so the caller must check the result before
    // using it.
    return fits;
}

// Returns the indexes of the records that stand for attempts. Example: begun A, final A, begun B
// gives the indexes of final A and begun B, since only B never finished. A begun record with an
// empty id is always kept, because empty ids are never added to the completed set.
std::vector<size_t> AttemptRecords(const std::vector<UpdateHistoryEntry>& entries) {
    std::set<std::string> completed;
    for (const UpdateHistoryEntry& entry : entries) {
        if (!entry.begun && !entry.id.empty()) {
            completed.insert(entry.id);
        }
    }
    std::vector<size_t> attempts;
    for (size_t at = 0; at < entries.size(); ++at) {
        if (!entries[at].begun || completed.count(entries[at].id) == 0) {
            attempts.push_back(at);
        }
    }
    return attempts;
}

// Two 32-bit draws printed as hex give 16 digits, which fits the 20-character buffer with its
// terminator.
std::string NewHistoryRecordId() {
    std::random_device source;
    char text[20];
    std::snprintf(text, sizeof(text), "%08x%08x", static_cast<unsigned>(source()),
                  static_cast<unsigned>(source()));
    return text;
}

// The history file sits in the log file's folder under kHistoryFileName.
std::string HistoryPathBeside(const std::string& logPath) {
    const std::filesystem::path log = PathFromUtf8(logPath);
    return Utf8FromPath(log.parent_path() / kHistoryFileName);
}

int AppendHistory(const std::string& path, const UpdateHistoryEntry& entry) {
    return AppendLine(path, HistoryLine(entry));
}

UpdateHistoryRecorder::UpdateHistoryRecorder(std::string program) : program(std::move(program)) {}

// Begin resets the entry from any earlier run, so a recorder can serve several runs in turn.
void UpdateHistoryRecorder::Begin(UpdateController& controller) {
    entry = UpdateHistoryEntry{};
    entry.started = UtcNowText();
    entry.program = program;
    entry.host = HostName();
    entry.user = UserName();
    entry.port = PortName(controller.SerialPort());
    entry.device = ComPortDevicePath(controller.SerialPort());
    entry.foundAs = controller.Bios() ? "bios" : "firmware";
    entry.versionBefore = controller.CurrentVersion();
    entry.baudRate = controller.BaudRate();
    // An id set in givenId is used as it stands; otherwise a new random id joins this run's begun
    // and final records.
    entry.id = givenId.empty() ? NewHistoryRecordId() : givenId;
    begun = true;
    // The result is ignored here, because the location is worked out again before each write, when
    // the log path may have changed.
    FindHistory(controller);
}

void UpdateHistoryRecorder::NoteFiles(UpdateController& controller) {
    const FirmwareSnapshot& image = controller.FlashedImage();
    const FirmwareSnapshot& dsp = controller.FlashedDspFirmware();
    entry.image = FileName(controller.FirmwareImagePath());
    entry.imageSize = image.size;
    entry.imageSha256 = image.sha256;
    entry.dsp = FileName(controller.DspFirmwarePath());
    entry.dspSize = dsp.size;
    entry.dspSha256 = dsp.sha256;
}

bool UpdateHistoryRecorder::FindHistory(UpdateController& controller) {
    std::error_code error;
    // An absolute path names the log whatever the working folder is; when it cannot be formed, the
    // text as given is kept.
    const std::filesystem::path log =
        std::filesystem::absolute(PathFromUtf8(controller.LogFilePath()), error);
    entry.logFile = error ? controller.LogFilePath() : Utf8FromPath(log);
    historyPath = HistoryPathBeside(entry.logFile);
    // A log that is a device or a folder (--log /dev/null) has no folder of
    // logs beside it: no record is put there.
    const std::filesystem::file_type logKind =
        std::filesystem::status(PathFromUtf8(entry.logFile), error).type();
    // A log that does not exist yet still counts, since the run may create it as a plain file.
    historyFound = logKind == std::filesystem::file_type::regular ||
                   logKind == std::filesystem::file_type::not_found;
    if (!historyFound) {
        historyPath = entry.logFile;
    }
    return historyFound;
}

// The begun record goes out as a copy marked begun, with result -1, NO_RESULT and device left
// unknown. It keeps a trace of a run that never writes its final record, while the entry itself
// stays unmarked for the final line.
int UpdateHistoryRecorder::Touched(UpdateController& controller) {
    if (!begun) {
        return 0;
    }
    NoteFiles(controller);
    if (!FindHistory(controller)) {
        // kNotAPlainFile tells the caller that no record was written because the log is not a
        // plain file.
        return kNotAPlainFile;
    }
    UpdateHistoryEntry first = entry;
    first.begun = true;
    first.result = -1;
    first.resultName = "NO_RESULT";
    first.deviceLeft = "unknown";
    return AppendHistory(historyPath, first);
}

int UpdateHistoryRecorder::Finish(UpdateController& controller, UpdateResult result) {
    if (!begun) {
        return 0;
    }
    // Cleared first, so a second finish call writes nothing and returns 0.
    begun = false;
    entry.ended = UtcNowText();
    NoteFiles(controller);
    entry.result = result;
    entry.resultName = UpdateResultName(result);
    if (result == UPDATE_OK) {
        entry.versionAfter = controller.CurrentVersion();
        // A run that succeeded may still have the boot loader answering after the finish command;
        // this is recorded as bios.
        entry.deviceLeft = controller.LastUpdateDetail().backInBios ? "bios" : "firmware";
    } else if (result == UPDATE_BACK_IN_BIOS) {
        // Found again after the restart, answering as its boot loader.
        entry.deviceLeft = "bios";
    } else {
        // Any other result records the stage the worker reached, as the controller last stored it.
        entry.deviceLeft = DeviceStageName(controller.StageReached());
    }
    if (!FindHistory(controller)) {
        return kNotAPlainFile;
    }
    return AppendHistory(historyPath, entry);
}

// The files are passed in because no update ran to take snapshots; the record is marked as
// changing nothing.
int UpdateHistoryRecorder::FinishAlreadyCurrent(UpdateController& controller,
                                                const FirmwareSnapshot& image,
                                                const FirmwareSnapshot& dsp) {
    if (!begun) {
        return 0;
    }
    begun = false;
    entry.ended = UtcNowText();
    entry.image = FileName(image.path);
    entry.imageSize = image.size;
    entry.imageSha256 = image.sha256;
    entry.dsp = FileName(dsp.path);
    entry.dspSize = dsp.size;
    entry.dspSha256 = dsp.sha256;
    entry.result = UPDATE_OK;
    entry.resultName = kAlreadyCurrentName;
    entry.versionAfter = controller.CurrentVersion();
    entry.deviceLeft = "firmware";
    entry.changed = false;
    if (!FindHistory(controller)) {
        return kNotAPlainFile;
    }
    return AppendHistory(historyPath, entry);
}

// It reads nothing from the controller: the stage comes from the caller, the files stay as last
// noted, and the place found by the latest FindHistory is reused without a new check.
int UpdateHistoryRecorder::FinishAtOnce(DeviceStage stage) {
    if (!begun) {
        return 0;
    }
    begun = false;
    entry.ended = UtcNowText();
    entry.result = UPDATE_INTERRUPTED;
    entry.resultName = UpdateResultName(UPDATE_INTERRUPTED);
    entry.deviceLeft = DeviceStageName(stage);
    if (!historyFound) {
        return kNotAPlainFile;
    }
    return AppendHistory(historyPath, entry);
}
