/*
 * Builds the texts shown to the user about connecting, opening ports, update outcomes, file checks
 * and log or history files. Each text starts from a resource string in the requested language.
 * DeviceText also swaps the device word, and FormatNumber and FormatText fill the %d and %s
 * placeholders in order. Port texts pair the port name from PortName with the device or remote
 * line behind it. Port, file and history texts pass names and paths through ShownSafely before
 * inserting them.
 */
#include "update/display_text.h"

#include <filesystem>
#include <system_error>

#include "platform/com_port_map.h"
#include "platform/remote_line_address.h"
#include "platform/utf8_path.h"
#include "platform/written_file.h"
#include "resources/ui_strings.h"
#include "uecp/error_codes.h"
#include "update/notifications.h"
#include "update/shown_text.h"
#include "update/update_result.h"

namespace {

std::string BlockErrorLine(int blockError, std::string_view language) {
    // Three block error codes have texts of their own in the resources; any other code goes to
    // GetErrorText.
    switch (blockError) {
        case 29:
            return LoadResString(IDS_BLOCK_BIT6_TOGGLES, language);
        case 30:
            return LoadResString(IDS_BLOCK_BIT7_INVERTED, language);
        case 31:
            return LoadResString(IDS_BLOCK_VERIFY_FAILED, language);
        default:
            return GetErrorText(blockError);
    }
}

// The device a port-map link leads to, which says more than the link; the
// path itself when it leads nowhere.
std::string DeviceBehind(const std::string& path) {
    std::error_code error;
    // canonical follows every link, so a link resolves to the device node it points to; on any
    // error, such as a missing file, the path stands as given.
    const std::filesystem::path device = std::filesystem::canonical(PathFromUtf8(path), error);
    return error ? path : Utf8FromPath(device);
}

// "COM5 (/dev/ttyUSB0)", or for a device given by path (which has no COM
// number of the user's) the path alone.
std::string PortWithDevice(int serialPort, const std::string& device) {
    const std::string name = PortName(serialPort);
    // Parentheses appear only when there is a device that differs from the port name, so a port
    // given by path is not shown twice.
    return ShownSafely(device.empty() || device == name ? name : name + " (" + device + ")");
}

}  // namespace

std::string PortName(int serialPort) {
    const std::string given = ComPortOverride(serialPort);
    // A name configured for the port wins; otherwise port 5 becomes "COM5".
    return given.empty() ? "COM" + std::to_string(serialPort) : given;
}

std::string ReplaceDeviceWord(std::string text) {
    static const std::string from = "Coder";
    static const std::string to = "Tarvik";
    // Case-sensitive and non-overlapping: the search resumes after the inserted word, so "Coder
    // Coder" gets two replacements and "coder" stays.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string DeviceText(int id, std::string_view language) {
    return ReplaceDeviceWord(LoadResString(id, language));
}

std::string FormatNumber(const std::string& format, int value) {
    std::string text = format;
    // Only the first %d is filled; a format without one comes back unchanged.
    const size_t at = text.find("%d");
    if (at != std::string::npos) {
        text.replace(at, 2, std::to_string(value));
    }
    return text;
}

std::string FormatText(const std::string& format, std::initializer_list<std::string> values) {
    std::string text = format;
    size_t at = 0;
    for (const std::string& value : values) {
        // Each value fills the next %s after the previous value, so a value containing "%s" is not
        // filled again; spare values are dropped and spare placeholders stay.
        at = text.find("%s", at);
        if (at == std::string::npos) {
            break;
        }
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

ConnectText ConnectOutcomeText(int outcome, int serialPort, int baudRate,
                               std::string_view language) {
    ConnectText text;
    switch (outcome) {
        case CONNECT_FAILED:
            text.status = DeviceText(IDS_CONNECT_FAILED, language);
            text.detail = LoadResString(IDS_BAUD_RATE_UNKNOWN, language);
            text.failed = true;
            break;
        case CONNECT_FIRMWARE:
            text.status = DeviceText(IDS_CONNECTED_VIA_COM, language);
            // The port name replaces "COM%d" whole, so a configured name is not shown as COM plus
            // a number; a text without that pattern gets the plain number.
            if (const size_t at = text.status.find("COM%d"); at != std::string::npos) {
                text.status.replace(at, 5, PortName(serialPort));
            } else {
                text.status = FormatNumber(text.status, serialPort);
            }
            text.detail = FormatNumber(LoadResString(IDS_BAUD_RATE, language), baudRate);
            text.showVersions = true;
            break;
        case CONNECT_BIOS:
            text.status = DeviceText(IDS_BIOS_RUNNING, language);
            text.detail = LoadResString(IDS_BIOS_RESTART_HINT, language);
            break;
        default:
            break;
    }
    return text;
}

int PortOpenReasonId(SerialOpenStatus status) {
    switch (status) {
        case SerialOpenStatus::kOk:
            return 0;
        case SerialOpenStatus::kNoPermission:
            // The permission text depends on how the system grants serial access: joining the
            // dialout group, or asking an administrator.
            return SystemSerialPermissionRemedy() == SerialPermissionRemedy::kJoinGroupDialout
                       ? IDS_PORT_NO_PERMISSION
                       : IDS_PORT_NO_PERMISSION_ADMIN;
        case SerialOpenStatus::kInUse:
            return IDS_PORT_IN_USE;
        case SerialOpenStatus::kNoSuchDevice:
            return IDS_PORT_MISSING;
        case SerialOpenStatus::kNotATerminal:
            return IDS_PORT_NOT_SERIAL;
        case SerialOpenStatus::kRemoteUnreachable:
            return IDS_PORT_REMOTE_UNREACHABLE;
        case SerialOpenStatus::kRemoteNoRfc2217:
            return IDS_PORT_REMOTE_NO_RFC2217;
        case SerialOpenStatus::kRemoteClosed:
            return IDS_PORT_REMOTE_CLOSED;
        case SerialOpenStatus::kRemoteSettingsRefused:
            return IDS_PORT_REMOTE_SETTINGS_REFUSED;
        case SerialOpenStatus::kRemoteNameNotFound:
            return IDS_PORT_REMOTE_NAME_NOT_FOUND;
        case SerialOpenStatus::kRemoteLookupFailed:
            return IDS_PORT_REMOTE_LOOKUP_FAILED;
        case SerialOpenStatus::kRemoteLost:
            return IDS_PORT_REMOTE_LOST;
        // Every status without its own text, kLockFailed included, gets the generic text;
        // PortOpenFailureText handles the lock case before it calls here.
        default:
            return IDS_PORT_CANNOT_OPEN;
    }
}

const char* PortListAccessText(SerialOpenStatus status) {
    switch (status) {
        case SerialOpenStatus::kOk:
            // Appended after a port in a list, hence the two leading spaces; a port that opens
            // gets nothing.
            return "";
        case SerialOpenStatus::kNoPermission:
            return SystemSerialPermissionRemedy() == SerialPermissionRemedy::kJoinGroupDialout
                       ? "  (no permission: join the dialout group, then log in again)"
                       : "  (no permission: ask an administrator for access)";
        case SerialOpenStatus::kInUse:
            return "  (in use by another program)";
        default:
            return "  (cannot be opened)";
    }
}

std::string PortOpenFailureText(int serialPort, const SerialOpenResult& result,
                                std::string_view language, const std::string& lockName) {
    // No port chosen (the wizard's "no selection"): there is no port to explain.
    if (serialPort < 1) {
        return {};
    }
    if (result.Ok()) {
        return {};
    }
    const std::string prefix = PortWithDevice(serialPort, result.devicePath) + ": ";
    // The lock reason is chosen in order: the resource text for a lock path that is not a plain
    // file, then the system's message for a nonzero error, else the generic open failure. The lock
    // name fills the first %s and the reason the second.
    if (result.status == SerialOpenStatus::kLockFailed) {
        const std::string why =
            result.systemError == kNotAPlainFile ? LoadResString(IDS_LOCK_NOT_A_FILE, language)
            : result.systemError != 0 ? std::system_category().message(result.systemError)
                                      : LoadResString(IDS_PORT_CANNOT_OPEN, language);
        return prefix +
               FormatText(LoadResString(IDS_PORT_LOCK_FAILED, language), {lockName, why});
    }
    const int reasonId = PortOpenReasonId(result.status);
    std::string reason = LoadResString(reasonId, language);
    // Only the generic text gets the system's message appended, since the specific reasons already
    // say why.
    if (reasonId == IDS_PORT_CANNOT_OPEN && result.systemError != 0) {
        reason += " (" + std::system_category().message(result.systemError) + ")";
    }
    return prefix + reason;
}

// Only the first character is replaced: "A1.0" becomes "21.0", and an empty label stays empty.
std::string DspPartLabel(std::string label) {
    if (!label.empty()) {
        label[0] = '2';
    }
    return label;
}

std::string UpdateStartText(bool bios, std::string_view language) {
    return DeviceText(bios ? IDS_TRANSFERRING_DATA : IDS_STARTING_UPDATE, language);
}

UpdateDoneText UpdateOutcomeText(int result, int blockError, std::string_view language,
                                 const UpdateDetail& found) {
    UpdateDoneText text;
    if (result == UPDATE_OK) {
        text.status = DeviceText(IDS_UPDATE_SUCCEEDED, language);
        return text;
    }
    text.failed = true;
    text.status = DeviceText(IDS_UPDATE_FAILED, language);
    // Per-result texts are found by offset from IDS_UPDATE_RESULT_BASE, so result 3 reads the
    // resource at base plus 3; this relies on the ids following the result codes.
    std::string detail = LoadResString(IDS_UPDATE_RESULT_BASE + result, language);
    if (result == UPDATE_FIRMWARE_FLASH_FAILED || result == UPDATE_SAMPLES_FLASH_FAILED ||
        result == UPDATE_DSP_FLASH_FAILED) {
        detail += '\n';
        detail += BlockErrorLine(blockError, language);
    }
    // Extra lines follow a fixed order, each on its own line: block error, file problem, back in
    // Bios, erase failure, port lost after the transfer, silent remote line.
    if (found.file.problem != FileProblem::kNone) {
        detail += '\n';
        detail += FileProblemText(found.file, language);
    }
    if (result == UPDATE_BACK_IN_BIOS) {
        detail += '\n';
        detail += LoadResString(IDS_BACK_IN_BIOS, language);
    }
    if (found.erasePart >= 0) {
        detail += '\n';
        // The erase part fills %d first, then the error text fills the %s.
        detail += FormatText(
            FormatNumber(LoadResString(IDS_ERASE_PART_FAILED, language), found.erasePart),
            {GetErrorText(found.eraseError)});
    }
    if (found.portLost && found.lostAfterTransfer) {
        detail += '\n';
        detail += LoadResString(IDS_LEFT_RESTARTING, language);
    }
    if (!found.remoteLineSilent.empty()) {
        detail += '\n';
        detail += SilentRemoteLineText(found.remoteLineSilent, language);
    }
    // The word swap runs once over the whole detail because most of its pieces were loaded with
    // LoadResString.
    text.detail = ReplaceDeviceWord(detail);
    return text;
}

std::string FileProblemText(const FileCheck& check, std::string_view language) {
    // Each message here has one or two %s slots: the path, plus the other path for an overlap or
    // the erased room for kNotErased.
    const auto text = [&](int id, std::initializer_list<std::string> values) {
        return FormatText(LoadResString(id, language), values);
    };
    switch (check.problem) {
        case FileProblem::kNone:
            return {};
        case FileProblem::kMissing:
            return text(IDS_FILE_MISSING, {ShownSafely(check.path)});
        case FileProblem::kNotRegular:
            return text(IDS_FILE_NOT_REGULAR, {ShownSafely(check.path)});
        case FileProblem::kUnreadable:
            return text(IDS_FILE_UNREADABLE, {ShownSafely(check.path)});
        case FileProblem::kEmpty:
            return text(IDS_FILE_EMPTY, {ShownSafely(check.path)});
        case FileProblem::kTooLarge:
            return text(IDS_FILE_TOO_LARGE, {ShownSafely(check.path)});
        case FileProblem::kOverlap:
            return text(IDS_FILES_OVERLAP, {ShownSafely(check.path), ShownSafely(check.otherPath)});
        case FileProblem::kNotErased:
            return text(IDS_FILE_NOT_ERASED,
                        {ShownSafely(check.path), std::to_string(ErasedRoom(check))});
        case FileProblem::kChanged:
            return text(IDS_FILE_CHANGED, {ShownSafely(check.path)});
    }
    return {};
}

std::string OtherFilesText(const std::string& chosenPath, const std::vector<std::string>& others,
                           std::string_view language) {
    if (others.empty()) {
        return {};
    }
    std::string list;
    for (const std::string& name : others) {
        // Joined with ", ", so {"a.bin", "b.bin"} becomes "a.bin, b.bin"; the chosen file shows by
        // its file name alone.
        list += (list.empty() ? "" : ", ") + ShownSafely(name);
    }
    return FormatText(LoadResString(IDS_OTHER_FILES_PRESENT, language),
                      {ShownSafely(Utf8FromPath(PathFromUtf8(chosenPath).filename())), list});
}

UpdateDoneText InterruptedUpdateText(DeviceStage stage, std::string_view language) {
    UpdateDoneText text;
    text.failed = true;
    text.status = DeviceText(IDS_UPDATE_INTERRUPTED, language);
    // The same four stages as InterruptedLogLine, worded from resources in the requested language.
    switch (stage) {
        case DeviceStage::kFirmwareRunning:
            text.detail = DeviceText(IDS_LEFT_RUNNING_FIRMWARE, language);
            break;
        case DeviceStage::kInBios:
            text.detail = DeviceText(IDS_LEFT_IN_BIOS, language);
            break;
        case DeviceStage::kFlashChanged:
            text.detail = DeviceText(IDS_LEFT_PARTLY_WRITTEN, language);
            break;
        case DeviceStage::kFlashComplete:
            text.detail = DeviceText(IDS_LEFT_RESTARTING, language);
            break;
    }
    return text;
}

std::string HistoryProblemText(const std::string& path, int systemError,
                               std::string_view language) {
    const std::string reason =
        systemError == kNotAPlainFile
            ? "not a plain file"
            : std::system_category().message(systemError == 0 ? EIO : systemError);
    return FormatText(LoadResString(IDS_HISTORY_NOT_WRITTEN, language),
                      {ShownSafely(path), reason});
}

std::string LogProblemText(const std::string& path, int systemError, std::string_view language) {
    if (systemError == kNotAPlainFile) {
        return FormatText(LoadResString(IDS_LOG_NOT_A_FILE, language), {path});
    }
    if (systemError == kHeldByAnotherRun) {
        return FormatText(LoadResString(IDS_LOG_ALL_HELD, language), {path});
    }
    // Filled by hand because the reason may be missing; a text with fewer than two %s comes back
    // unfilled.
    std::string text = LoadResString(IDS_LOG_NOT_WRITTEN, language);
    const size_t pathAt = text.find("%s");
    const size_t reasonAt = text.find("%s", pathAt + 2);
    if (pathAt == std::string::npos || reasonAt == std::string::npos) {
        return text;
    }
    std::string reason;
    if (systemError != 0) {
        reason = std::system_category().message(systemError);
    }
    const std::string before = text.substr(0, pathAt);
    const std::string between = text.substr(pathAt + 2, reasonAt - pathAt - 2);
    const std::string after = text.substr(reasonAt + 2);
    // Example: "Log %s not written: %s." with no reason becomes "Log /x not written.", since the
    // colon and space that end the middle part are dropped.
    if (reason.empty()) {
        // The words before the reason end in ": ".
        return before + path + between.substr(0, between.find_last_not_of(": ") + 1) + after;
    }
    return before + path + between + reason + after;
}

std::string LogMovedText(const std::string& taken, const std::string& used,
                         std::string_view language) {
    return FormatText(LoadResString(IDS_LOG_MOVED, language), {taken, used});
}

std::string NoAnswerText(int serialPort, std::string_view language) {
    const std::string path = ComPortDevicePath(serialPort);
    // No text when no port is chosen or the port maps to no device path.
    if (serialPort < 1 || path.empty()) {
        return {};
    }
    return PortWithDevice(serialPort, DeviceBehind(path)) + ": " + LoadResString(IDS_PORT_NO_ANSWER, language) + "\n" +
           DeviceText(IDS_CONNECT_ADVICE, language);
}

std::string PortWentAwayText(int serialPort, std::string_view language) {
    const std::string remote = RemoteLineOfComPort(serialPort);
    // A port mapped to a remote line reports that line, shown as its parsed address, or as the raw
    // string when it does not parse.
    if (!remote.empty()) {
        const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(remote);
        return PortWithDevice(serialPort, address ? address->Text() : remote) + ": " +
               LoadResString(IDS_PORT_REMOTE_LOST, language);
    }
    const std::string path = ComPortDevicePath(serialPort);
    const std::string port = PortWithDevice(serialPort, path);
    return FormatText(LoadResString(IDS_PORT_WENT_AWAY, language), {port}) + " " +
           LoadResString(IDS_PORT_WENT_AWAY_ADVICE, language);
}

std::string SilentRemoteLineText(const std::string& endpoint, std::string_view language) {
    return FormatText(DeviceText(IDS_PORT_REMOTE_SILENT, language), {ShownSafely(endpoint)});
}

std::string WhereLeftText(int result, DeviceStage stage, std::string_view language) {
    // Tied to BiosWaitHint, so the two texts appear together; past this test the stage is kInBios
    // or kFlashChanged.
    if (BiosWaitHint(result, stage, language).empty()) {
        return {};
    }
    return DeviceText(stage == DeviceStage::kInBios ? IDS_LEFT_IN_BIOS : IDS_LEFT_PARTLY_WRITTEN,
                      language);
}

std::string BiosWaitHint(int result, DeviceStage stage, std::string_view language) {
    // Every code from FLASH_OPEN_FAILED through UPDATE_DSP_OPEN_FAILED counts as a file problem.
    // The hint is given only for other failures that leave the device in its boot loader or with
    // its flash changed.
    const bool fileProblem = result >= FLASH_OPEN_FAILED && result <= UPDATE_DSP_OPEN_FAILED;
    if (result == UPDATE_OK || result == UPDATE_INTERRUPTED || fileProblem ||
        (stage != DeviceStage::kInBios && stage != DeviceStage::kFlashChanged)) {
        return {};
    }
    return DeviceText(IDS_UPDATE_BIOS_HINT, language);
}
