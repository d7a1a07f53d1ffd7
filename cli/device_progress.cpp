#include "cli/device_progress.h"

#include <nlohmann/json.hpp>

#include "cli/cli_texts.h"
#include "cli/text_table.h"
#include "resources/ui_strings.h"
#include "update/shown_text.h"

namespace {


int Number(const nlohmann::json& object, const char* key, int otherwise = 0) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<int>() : otherwise;
}

// Each line of `text` as a line of its own, safe to show; none for empty text.
void AddLines(std::vector<std::string>& lines, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(ShownSafely(text.substr(start, end - start)));
        start = end + 1;
    }
}

// Each line of `text` made safe to show, the line ends kept.
std::string SafeLines(const std::string& text) {
    std::vector<std::string> lines;
    AddLines(lines, text);
    std::string joined;
    for (const std::string& line : lines) {
        joined += (joined.empty() ? "" : "\n") + line;
    }
    return joined;
}

std::string Field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? SafeLines(found->get<std::string>())
                                                        : std::string();
}

void AddText(std::string& text, const std::string& more) {
    if (!more.empty()) {
        text += (text.empty() ? "" : "\n") + more;
    }
}

// n of every `of` as a whole percentage, for any numbers a line may carry.
int Percent(int n, int of) {
    if (of <= 0 || n <= 0) {
        return 0;
    }
    return n >= of ? 100 : static_cast<int>(static_cast<int64_t>(n) * 100 / of);
}

std::string CutToWidth(const std::string& text, size_t width) {
    size_t shown = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (shown == width) {
                return text.substr(0, at);
            }
            ++shown;
        }
    }
    return text;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string MinutesSeconds(uint32_t milliseconds) {
    const uint32_t seconds = milliseconds / 1000;
    char text[24];
    std::snprintf(text, sizeof(text), "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

DeviceProgress::DeviceProgress(DeviceTarget target, std::string devicePath, std::string language,
                               bool update)
    : target(std::move(target)),
      devicePath(std::move(devicePath)),
      language(std::move(language)),
      update(update) {}

void DeviceProgress::AddAdvice(const std::string& text) {
    AddText(advice, text);
}

void DeviceProgress::Started(uint32_t nowMs) {
    started = true;
    startMs = nowMs;
}

void DeviceProgress::Ended(int status, uint32_t nowMs, const std::string& reason) {
    ended = true;
    exitStatus = status;
    endMs = nowMs;
    if (!reason.empty()) {
        resultText = reason;
        return;
    }
    if (finalSeen) {
        return;
    }
    // A run that stopped before it could start (no such device, a usage error)
    // said why on its standard error and ended with its status. Any other end
    // without the final notification (a signal, a crash, a success that never
    // said how it ended) leaves the device in a state that nobody reported.
    if (status > 0 && status < 128 && !lastMessage.empty() && !updateStarted) {
        resultText = lastMessage;
        return;
    }
    noResult = true;
    std::string text = CliTextOf(CliText::kNoUpdateRecord, language);
    text.replace(text.find("%d"), 2, std::to_string(status));
    resultText = text;
    resultDetail = CliTextOf(flashChanging   ? CliText::kMayBePartlyWritten
                             : updateStarted ? CliText::kMayBeInBios
                                             : CliText::kMayBeUnchanged,
                             language);
    AddText(advice, resultDetail);
}

uint32_t DeviceProgress::ElapsedMs(uint32_t nowMs) const {
    if (!started) {
        return 0;
    }
    return (ended ? endMs : nowMs) - startMs;
}

std::vector<std::string> DeviceProgress::Take(const std::string& line) {
    tookObject = false;
    if (!line.empty() && line.front() == '{') {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_object()) {
            tookObject = true;
            return TakeNotification(object);
        }
    }
    // What the run wrote on its standard error: a usage error, a log that
    // cannot be written, a device that does not exist; or a line that only
    // looks like a notification.
    const std::string shown = ShownSafely(line);
    if (shown.empty()) {
        return {};
    }
    if (finalSeen) {
        // Said after the result (a record the history could not take): kept
        // for the summary, where a terminal shows it.
        AddText(advice, shown);
        return {shown};
    }
    phase = shown;
    lastMessage = shown;
    return {shown};
}

std::vector<std::string> DeviceProgress::TakeNotification(const nlohmann::json& object) {
    const std::string name = Field(object, "notification");
    std::vector<std::string> lines;
    if (name == "CONNECT_STARTED" || name == "UPDATE_STARTED" || name == "WM_SET_STATUS_TEXT") {
        updateStarted = updateStarted || name == "UPDATE_STARTED";
        phase = Field(object, "text");
        AddLines(lines, phase);
    } else if (name == "WM_CONNECT_DONE") {
        const std::string outcome = Field(object, "outcomeName");
        const std::string status = Field(object, "status");
        if (!Field(object, "logFile").empty()) {
            logFile = Field(object, "logFile");
        }
        phase = status;
        AddLines(lines, status);
        AddLines(lines, Field(object, "detail"));
        AddLines(lines, Field(object, "portErrorText"));
        // Why the port could not be had (in use by another program, no
        // permission) goes with the result into the summary.
        AddText(advice, Field(object, "portErrorText"));
        if (outcome == "CONNECT_FIRMWARE" || outcome == "CONNECT_BIOS") {
            foundAs = outcome == "CONNECT_BIOS" ? "bios" : "firmware";
            versionBefore = Field(object, "currentVersion");
            lines.push_back(LoadDialogText(IDD_INFO_PAGE, 1008, language) + "  " + versionBefore);
            lines.push_back(LoadDialogText(IDD_INFO_PAGE, 1009, language) + " " +
                            Field(object, "versionToFlash"));
        }
        // A failed check, and a check that no update follows (--check), end here.
        resultText = status;
        resultDetail = Field(object, "detail");
        finalSeen = !update || (outcome != "CONNECT_FIRMWARE" && outcome != "CONNECT_BIOS");
    } else if (name == "LOG_MOVED") {
        // Another run holds the log that this device's run was given.
        logFile = Field(object, "logFile");
        AddLines(lines, Field(object, "text"));
    } else if (name == "WM_PART_STEP") {
        const std::string label = Field(object, "label");
        flashChanging = flashChanging || Number(object, "step") == 1;
        if (!label.empty()) {
            phase = label;
            lines.push_back(label);
        }
    } else if (name == "WM_PROGRESS_RANGE") {
        blocks = Number(object, "blocks");
        block = 0;
        lastTenth = 0;
    } else if (name == "WM_PROGRESS_STEP") {
        block = Number(object, "block");
        blocks = Number(object, "blocks");
        const int tenth = Percent(block, blocks) / 10;
        if (blocks > 0 && tenth != lastTenth) {
            lastTenth = tenth;
            lines.push_back(std::to_string(Percent(block, blocks)) + " % (" +
                            std::to_string(block) + "/" + std::to_string(blocks) + ")");
        }
    } else if (name == "ALREADY_CURRENT") {
        // --skip-current: the device was left alone, and that is its result.
        finalSeen = true;
        result = 0;
        versionAfter = Field(object, "currentVersion");
        resultText = Field(object, "text");
        resultDetail.clear();
        phase = resultText;
        AddLines(lines, resultText);
    } else if (name == "WM_UPDATE_DONE") {
        finalSeen = true;
        result = Number(object, "result", -1);
        resultText = Field(object, "status");
        resultDetail = Field(object, "detail");
        if (!Field(object, "logFile").empty()) {
            logFile = Field(object, "logFile");
        }
        phase = resultText;
        AddLines(lines, resultText);
        AddLines(lines, resultDetail);
        // Where the run left the device, that its port went away, what to do.
        AddLines(lines, Field(object, "deviceLeft"));
        AddText(advice, Field(object, "deviceLeft"));
        if (result == 0) {
            versionAfter = Field(object, "currentVersion");
            if (resultDetail.empty()) {
                lines.push_back(LoadDialogText(IDD_UPDATE_PAGE, 1018, language) + " " +
                                versionAfter);
            }
        }
    }
    return lines;
}

std::string DeviceProgress::StatusLine(uint32_t nowMs, size_t nameWidth, size_t width) const {
    std::string head = ShownSafely(target.Name());
    head.append(nameWidth > DisplayWidth(head) ? nameWidth - DisplayWidth(head) : 0, ' ');
    head += "  ";
    if (!started) {
        return head + "...";
    }
    std::string tail;
    if (!ended && blocks > 0 && block > 0) {
        tail = "  " + std::to_string(block) + "/" + std::to_string(blocks) + "  " +
               std::to_string(Percent(block, blocks)) + " %";
    }
    tail += "  " + MinutesSeconds(ElapsedMs(nowMs));
    // The phase gives way, so that the numbers stay on the line.
    const size_t fixed = DisplayWidth(head) + DisplayWidth(tail);
    const std::string text = FirstLine(ended ? resultText : phase);
    return head + CutToWidth(text, width > fixed ? width - fixed : 0) + tail;
}

std::vector<std::string> DeviceProgress::SummaryRow() const {
    // A failure's status only says that it failed; its detail's first line
    // says what failed, or where an interruption left the device.
    std::string words = started ? FirstLine(resultText) : CliTextOf(CliText::kNotStarted, language);
    if (ended && (exitStatus != 0 || noResult) && !resultDetail.empty()) {
        words += " " + FirstLine(resultDetail);
    }
    return {ShownSafely(target.Name()),
            ShownSafely(devicePath),
            versionBefore.empty() ? "-" : versionBefore,
            versionAfter.empty() ? "-" : versionAfter,
            words,
            started ? MinutesSeconds(endMs - startMs) : "-"};
}
