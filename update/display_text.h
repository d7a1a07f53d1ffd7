#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_open_result.h"
#include "update/device_stage.h"
#include "update/update_detail.h"

// What the front ends show for the controller's results. Resource strings
// that can name the device ("Coder") are shown with the product's name.

// Every "Coder" in `text` becomes "Tarvik" (case-sensitive, left to right).
std::string ReplaceDeviceWord(std::string text);

// What serial port `serialPort` is called in texts, logs and the history:
// "COM5", or the device or remote line that the user gave by path
// ("/dev/ttyUSB0", "rfc2217://site-b:4001") when the number is only the
// process's way to reach it.
std::string PortName(int serialPort);

// Resource string `id` in `language` ("de" or "en") with the device word replaced.
std::string DeviceText(int id, std::string_view language);

// The first "%d" of `format` replaced by `value`.
std::string FormatNumber(const std::string& format, int value);

// Each "%s" of `format` replaced by the next of `values`, left to right.
std::string FormatText(const std::string& format, std::initializer_list<std::string> values);

// The two lines of the Info page after a connection check.
struct ConnectText {
    std::string status;
    std::string detail;
    bool failed = false;  // shown in red bold
    bool showVersions = false;
};
ConnectText ConnectOutcomeText(int outcome, int serialPort, int baudRate,
                               std::string_view language);

// Why a port cannot be opened: the resource string of the reason (500 to 504),
// 0 for kOk. The connection check's failure line and the wizard's port list
// both say it in these words.
int PortOpenReasonId(SerialOpenStatus status);

// The same after a port in tarvik-cli --list-ports, which speaks English only:
// "  (in use by another program)"; empty for kOk.
const char* PortListAccessText(SerialOpenStatus status);

// The line after a failed connection check that says why serial port
// `serialPort` could not be opened ("COM5 (/dev/ttyUSB0): in use by another
// program"); empty when the port opened and the device did not answer, and
// when no port was chosen. A lock that could not be taken (kLockFailed) is
// named by `lockName`.
std::string PortOpenFailureText(int serialPort, const SerialOpenResult& result,
                                std::string_view language, const std::string& lockName = {});

// The label of the DSP part while it is flashed: it is the second part
// flashed, so the third slot's label ("3. ...") renumbered.
std::string DspPartLabel(std::string label);

// Status line when the update starts: the boot loader already runs, or the
// firmware has to be restarted into it first.
std::string UpdateStartText(bool bios, std::string_view language);

// The status line and the detail text after an update. On failure the detail
// is the result's text (string 396 + code) and, for a part that failed while
// flashing (14, 15, 16), a second line naming the last data-block error; a
// refused or short-read file and a failed erase add a line that says why. A
// device back in its boot loader after the finish command (UPDATE_BACK_IN_BIOS)
// adds that the new firmware is not running and what to do.
struct UpdateDoneText {
    std::string status;
    std::string detail;
    bool failed = false;
};
UpdateDoneText UpdateOutcomeText(int result, int blockError, std::string_view language,
                                 const UpdateDetail& detail = {});

// Why a firmware file is refused, naming it; empty when nothing is wrong.
std::string FileProblemText(const FileCheck& check, std::string_view language);

// "Using <chosen>, the first by name; also present: <others>" when discovery
// found more than one file of a kind; empty otherwise.
std::string OtherFilesText(const std::string& chosenPath, const std::vector<std::string>& others,
                           std::string_view language);

// The status line and the state the device was left in after an update that
// stopped on request (UPDATE_INTERRUPTED) at `stage`.
UpdateDoneText InterruptedUpdateText(DeviceStage stage, std::string_view language);

// "The log file <path> cannot be written: <reason>", the reason being the
// system's text for `systemError` (left out when it is 0).
std::string LogProblemText(const std::string& path, int systemError, std::string_view language);
// The log asked for (`taken`) is another run's; this run writes to `used`.
std::string LogMovedText(const std::string& taken, const std::string& used,
                         std::string_view language);

// That the update history at `path` could not take a run's record, and why
// (the system's text for `systemError`; kNotAPlainFile: what lies there).
std::string HistoryProblemText(const std::string& path, int systemError,
                               std::string_view language);

// After a failed connection check on serial port `serialPort` that opened: the
// port and the device behind it with "no answer at any baud rate", and a line
// of advice (cable, power, the right port). Empty when no port was chosen.
std::string NoAnswerText(int serialPort, std::string_view language);

// The line added after update `result` failed with the device left in its boot
// loader (`stage` kInBios or kFlashChanged): that the device waits there and
// how to finish the update. Empty for any other stage, for a success, for a
// firmware file that cannot be opened (starting again would not help) and for
// an interruption (its own text says where the device was left).
std::string BiosWaitHint(int result, DeviceStage stage, std::string_view language);

// Where a failed update left the device when it waits in its boot loader (the
// cases of BiosWaitHint): its firmware unchanged, or erased or partly written.
// Empty otherwise.
std::string WhereLeftText(int result, DeviceStage stage, std::string_view language);

// After the serial port went away during a run: that it did, naming it
// ("COM5 (/dev/ttyUSB0)"), and to plug it in again and run the update again.
// A remote line's connection lost: its address (with the COM number only when
// the user chose one, "COM12 (rfc2217://site-b:4001)"), and what to check.
std::string PortWentAwayText(int serialPort, std::string_view language);

// A remote line that stayed connected while the device's answer never came:
// its address ("rfc2217://site-b:4001"), that the device or its device server
// stopped answering, and what to check.
std::string SilentRemoteLineText(const std::string& endpoint, std::string_view language);
