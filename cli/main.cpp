// tarvik-cli: the connection check and the firmware update of the wizard,
// without a window, for technicians at a terminal and for scripts.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli_front_end.h"
#include "cli/cli_texts.h"
#include "cli/device_target.h"
#include "cli/history_table.h"
#include "cli/multi_device_run.h"
#include "cli/stored_settings.h"
#include "platform/child_program.h"
#include "platform/com_port_map.h"
#include "platform/host_addresses.h"
#include "platform/interruption.h"
#include "platform/private_folder.h"
#include "platform/program_directory.h"
#include "platform/queue_dispatcher.h"
#include "platform/remote_line_address.h"
#include "platform/serial_port_probe.h"
#include "platform/system_language.h"
#include "platform/terminal.h"
#include "platform/utf8_path.h"
#include "uecp/string_manager.h"
#include "update/display_text.h"
#include "update/firmware_file_check.h"
#include "update/firmware_snapshot.h"
#include "update/shown_text.h"
#include "update/notifications.h"
#include "update/update_history.h"
#include "update/update_result.h"

namespace {

// The program's own exit statuses: 1 when no device is found, 2 when discovery or the preparing of
// firmware copies fails, and 64 for usage errors; update result codes and interruption statuses
// come from elsewhere.
constexpr int kExitNoDevice = 1;
constexpr int kExitDiscovery = 2;
constexpr int kExitUsage = 64;

// Everything the command line sets, filled by CLI11 in main and read afterwards.
struct Options {
    // The --port and --device values are kept apart; main turns them into targets, ports first.
    std::vector<int> ports;
    std::vector<std::string> devices;
    std::string programDirectory;
    std::string logFile;
    // 0 lets every device run at once, because the run of several treats a value of 0 or less as
    // all devices.
    int jobs = 0;
    bool listPorts = false;
    bool check = false;
    bool yes = false;
    bool json = false;
    bool history = false;
    bool skipCurrent = false;
    // A device's run of several: the SHA-256 its files must have.
    std::string imageSha256;
    // Empty unless given; with imageSha256 it reaches the controller through
    // ExpectFirmwareDigests.
    std::string dspSha256;
    // ... and the id of its history record, which the run of several completes
    // should the device's run end without a word.
    std::string recordId;
};

// Prints one line per probed port: the COM number left-aligned in three columns, its device path,
// the link target when it differs, then the access state. It returns 0 even when no port is found.
int ListPorts() {
    for (const SerialPortInfo& port : ProbeSerialPorts()) {
        std::printf("COM%-3d %s", port.portNumber, port.devicePath.c_str());
        if (!port.resolvedPath.empty() && port.resolvedPath != port.devicePath) {
            std::printf(" -> %s", port.resolvedPath.c_str());
        }
        std::printf("%s\n", PortListAccessText(port.access.status));
    }
    return 0;
}

// A COM number for a device given by path, valid for this process only: the
// first number that leads to no existing device, so that no real port is
// hidden by it.
int MapDeviceToComPort(const std::string& device) {
    // When every number up to kMaxListedComPort leads to an existing device or a remote line, the
    // last number is overridden anyway.
    int chosen = kMaxListedComPort;
    for (int number = 1; number <= kMaxListedComPort; ++number) {
        // A number counts as free only when neither a local device nor a remote line is behind it.
        if (!SerialDeviceExists(ComPortDevicePath(number)) && RemoteLineOfComPort(number).empty()) {
            chosen = number;
            break;
        }
    }
    OverrideComPortDevice(chosen, device);
    return chosen;
}

// The device a target leads to, so that two names of one device are found
// before anything starts: a remote line by its endpoint, a device by its real
// path (port-map links and other links followed).
struct DeviceIdentity {
    std::string text;                    // the real path, or the endpoint's canonical text
    uint16_t remotePort = 0;             // a remote line's TCP port, else 0
    std::vector<std::string> addresses;  // a remote line's host's addresses

    bool Same(const DeviceIdentity& other) const {
        if (text == other.text) {
            return true;
        }
        // A zero port marks a local device or an unparsable remote text, which only equal text can
        // match.
        if (remotePort == 0 || remotePort != other.remotePort) {
            return false;
        }
        return std::any_of(addresses.begin(), addresses.end(), [&other](const std::string& a) {
            return std::find(other.addresses.begin(), other.addresses.end(), a) !=
                   other.addresses.end();
        });
    }
};

DeviceIdentity IdentityOf(const DeviceTarget& target) {
    DeviceIdentity identity;
    // A --port target is seen through the path its COM number leads to, so a number and a --device
    // naming the same path are found out.
    const std::string path = target.port > 0 ? ComPortDevicePath(target.port) : target.device;
    // A remote line comes either from the COM number's mapping or from the device text itself;
    // anything else is treated as a local path.
    const std::string remote = target.port > 0       ? RemoteLineOfComPort(target.port)
                               : IsRemoteLineText(path) ? path
                                                        : std::string();
    if (!remote.empty()) {
        const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(remote);
        // An address that cannot be parsed keeps its text as given and gets no port, so it can
        // match only by equal text.
        identity.text = address ? address->Text() : remote;
        if (address) {
            identity.remotePort = address->port;
            identity.addresses = HostAddresses(address->host);
        }
        return identity;
    }
    std::error_code error;
    // canonical follows every link and fails when the path does not exist; the path as given is
    // then compared instead.
    const std::filesystem::path real = std::filesystem::canonical(PathFromUtf8(path), error);
    identity.text = error ? path : Utf8FromPath(real);
    return identity;
}

// Two names of one device are a usage error that names both: two runs on one
// device would fight for it, and the retry line would name it twice.
bool SameDeviceTwice(const std::vector<DeviceTarget>& targets) {
    const std::string language = SystemLanguageCode();
    std::vector<DeviceIdentity> identities;
    for (const DeviceTarget& target : targets) {
        identities.push_back(IdentityOf(target));
    }
    // Every pair is compared once, each target against the earlier ones, and the first clash ends
    // the check with a message on stderr.
    for (size_t index = 0; index < targets.size(); ++index) {
        for (size_t other = 0; other < index; ++other) {
            std::string text;
            // Equal names are reported as a duplicate, with the name given once. Different names
            // for one device fill the three %s, in order, with the earlier name, the later name
            // and the device they lead to.
            if (targets[other].Name() == targets[index].Name()) {
                text = CliTextOf(CliText::kDuplicateDevice, language);
                text.replace(text.find("%s"), 2, ShownSafely(targets[index].Name()));
            } else if (identities[other].Same(identities[index])) {
                text = CliTextOf(CliText::kSameDevice, language);
                for (const std::string& value :
                     {targets[other].Name(), targets[index].Name(), identities[index].text}) {
                    text.replace(text.find("%s"), 2, ShownSafely(value));
                }
            } else {
                continue;
            }
            std::fprintf(stderr, "tarvik-cli: %s\n", text.c_str());
            return true;
        }
    }
    return false;
}

// Says `text` with its two %s filled in, on stderr.
void SayWithTwoValues(CliText text, const std::string& first, const std::string& second,
                      const std::string& language) {
    // The first %s takes `first` in its shown-safe form. The search for the second %s starts after
    // that inserted text, so a %s inside `first` is not taken for the second slot. `second` goes
    // in as it is.
    std::string said = CliTextOf(text, language);
    const size_t firstAt = said.find("%s");
    said.replace(firstAt, 2, ShownSafely(first));
    said.replace(said.find("%s", firstAt + ShownSafely(first).size()), 2, second);
    std::fprintf(stderr, "tarvik-cli: %s\n", said.c_str());
}

// Each device in a tarvik-cli of its own, with the firmware that discovery
// found here (its question about a missing DSP file asked once, here). The
// files are checked and read once, here, before any device is touched; each
// device's run gets a copy of exactly those bytes in a folder of this run's
// own, with their SHA-256, and never looks at the program folder.
int RunDevices(const Options& options, const std::vector<DeviceTarget>& targets,
               CliFrontEnd& controller, const char* command) {
    const std::string language = SystemLanguageCode();
    FileCheck refusal;
    FirmwareSnapshot image;
    FirmwareSnapshot dsp;
    // A connection check flashes nothing, so it checks no files and makes no copies; otherwise the
    // refusal's UpdateResult becomes the exit status.
    const UpdateResult refused = options.check
                                     ? UPDATE_OK
                                     : controller.CheckFirmwareFiles(refusal, &image, &dsp);
    if (refused != UPDATE_OK) {
        std::fprintf(stderr, "tarvik-cli: %s\n", FileProblemText(refusal, language).c_str());
        return refused;
    }
    // The copies folder belongs to this call, and RunSeveralDevices returns only after every
    // device's run has ended, so no run loses its files while still working.
    PrivateFolder copies;
    if (!options.check) {
        const int made = copies.Make("tarvik-firmware-");
        // Make gives an error code that the system category turns into text; a failure ends with 2
        // before any device is started.
        if (made != 0) {
            SayWithTwoValues(CliText::kNoCopyFolder, copies.Parent(),
                             std::system_category().message(made), language);
            return kExitDiscovery;
        }
        for (const FirmwareSnapshot* file : {&image, &dsp}) {
            // A snapshot without a path (no DSP file) is skipped. The copy keeps its file name,
            // which the error message shows inside the copies folder.
            const int error = file->path.empty() ? 0 : WriteSnapshotCopy(*file, copies);
            if (error != 0) {
                SayWithTwoValues(CliText::kCopyNotWritten,
                                 copies.Path() + Utf8FromPath(PathFromUtf8(file->path).filename()),
                                 std::system_category().message(error), language);
                return kExitDiscovery;
            }
        }
    }
    MultiRunSettings settings;
    settings.executable = ExecutablePath();
    // In check mode each device's run reads the user's program folder itself. For an update it
    // reads only the copies, together with the digests of the bytes checked here.
    if (options.check) {
        if (!options.programDirectory.empty()) {
            settings.childArguments.insert(settings.childArguments.end(),
                                           {"--program-dir", options.programDirectory});
        }
    } else {
        settings.childArguments.insert(settings.childArguments.end(),
                                       {"--program-dir", copies.Path(), "--image-sha256",
                                        image.sha256});
        if (!dsp.path.empty()) {
            settings.childArguments.insert(settings.childArguments.end(),
                                           {"--dsp-sha256", dsp.sha256});
        }
    }
    // This is the base history record, holding what is known here of the files; Record in the run
    // of several fills it in for a device's run that ends without writing its own.
    settings.record.program = "tarvik-cli " TARVIK_VERSION;
    settings.record.image = Utf8FromPath(PathFromUtf8(image.path).filename());
    settings.record.imageSize = image.size;
    settings.record.imageSha256 = image.sha256;
    if (!dsp.path.empty()) {
        settings.record.dsp = Utf8FromPath(PathFromUtf8(dsp.path).filename());
        settings.record.dspSize = dsp.size;
        settings.record.dspSha256 = dsp.sha256;
    }
    settings.check = options.check;
    // Without a DSP file, discovery here has already got past its question about it. Each device's
    // run is therefore told --yes and does not ask again, and the retry command gets --yes for the
    // same reason.
    if (options.yes || controller.DspFirmwarePath().empty()) {
        settings.childArguments.push_back("--yes");
    }
    if (options.check) {
        settings.childArguments.push_back("--check");
    }
    if (options.skipCurrent) {
        settings.childArguments.push_back("--skip-current");
    }
    // The retry command repeats the user's own options, with the user's program folder rather than
    // the copies folder; RetryCommand appends the failed devices' arguments.
    settings.retryCommand = ShellQuoted(command);
    if (!options.programDirectory.empty()) {
        settings.retryCommand += " --program-dir " + ShellQuoted(options.programDirectory);
    }
    if (options.yes || controller.DspFirmwarePath().empty()) {
        settings.retryCommand += " --yes";
    }
    if (options.check) {
        settings.retryCommand += " --check";
    }
    if (options.skipCurrent) {
        settings.retryCommand += " --skip-current";
    }
    if (!options.logFile.empty()) {
        settings.retryCommand += " --log " + ShellQuoted(options.logFile);
    }
    if (options.json) {
        settings.retryCommand += " --json";
    }
    // Each device's log path is derived from this one by DeviceLogPath, so any --log given must
    // have reached the controller before this call.
    settings.logPath = controller.LogFilePath();
    settings.jobs = options.jobs;
    settings.json = options.json;
    // Live status lines are drawn only when stdout is a terminal.
    settings.terminal = StandardOutputIsTerminal();
    settings.language = language;
    std::vector<std::string> devicePaths;
    for (const DeviceTarget& target : targets) {
        // These are kept in the same order as `targets`: the path a COM number leads to, or the
        // --device text as given.
        devicePaths.push_back(target.port > 0 ? ComPortDevicePath(target.port) : target.device);
    }
    return RunSeveralDevices(settings, targets, devicePaths, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipes();
    IgnoreFileSizeLimitSignal();
    Options options;
    CLI::App app{
        "Updates the firmware of a Tarvik encoder over a serial line, as the TarvikUpdater "
        "wizard does.\nExit status: 0 success (with --skip-current also: already current); 1 no "
        "device found (or its port in use by "
        "another program); 2 firmware discovery failed or was declined; 4-18 the update's "
        "result code; 20 the Tarvik came back in its boot loader after the flash programming "
        "(the new firmware is not running); 64 a usage error; 130 stopped by SIGINT (Ctrl-C), "
        "143 by SIGTERM, 129 by SIGHUP, 131 by SIGQUIT. With several devices (--port and "
        "--device given several times): 0 when every device succeeded, 1 when one did not, 130 "
        "and so on when stopped; each device has its own log (TarvikUpdaterLog-COM5.txt) and "
        "the run ends with a summary and a command that retries the devices that failed; names "
        "that lead to one device are a usage error.\n"
        "Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) stops at the next safe point between two requests "
        "to the device and says what "
        "state the device is left in; running tarvik-cli again finishes the update. A second "
        "Ctrl-C ends it at once, once it has said and recorded where it left the device; a "
        "third without a word.",
        "tarvik-cli"};
    // Each --port takes exactly one number in 1..kMaxListedComPort; giving it several times
    // collects the numbers in order.
    app.add_option("--port", options.ports,
                   "COM number of the serial port (default: the wizard's stored port); may be "
                   "given several times")
        ->check(CLI::Range(1, kMaxListedComPort))
        ->allow_extra_args(false);
    app.add_option("--device", options.devices,
                   "serial device, pseudo-terminal or remote line (rfc2217://HOST:PORT, a serial "
                   "device server's port that speaks RFC 2217) to use for this run; may be given "
                   "several times")
        ->allow_extra_args(false);
    // PositiveNumber refuses 0 and negatives, so the default 0 (all devices at once) comes only
    // from leaving --jobs out.
    app.add_option("--jobs", options.jobs,
                   "with several devices: how many are updated at once (default: all)")
        ->check(CLI::PositiveNumber);
    app.add_option("--program-dir", options.programDirectory,
                   "folder of the firmware files and the log (default: the program's folder)");
    app.add_option("--log", options.logFile,
                   "update log file (default: TarvikUpdaterLog.txt in the program folder, or in "
                   "$XDG_STATE_HOME/TarvikUpdater/ (~/.local/state/TarvikUpdater/) when the "
                   "program folder cannot be written)");
    app.add_flag("--list-ports", options.listPorts,
                 "list the present COM numbers with their devices, then exit");
    app.add_flag("--check", options.check, "the connection check only: detection and versions");
    app.add_flag("--yes", options.yes, "go on without DSP firmware when there is no *.dsp file");
    app.add_flag("--skip-current", options.skipCurrent,
                 "leave a device alone when its firmware already runs the version to flash (the "
                 "image's version from its file name; a device in its boot loader is always "
                 "updated): says \"already current\", records it in the history (result "
                 "ALREADY_CURRENT) and ends with exit status 0; with --json the last line says "
                 "\"changed\":false. Running the same update twice then changes nothing");
    app.add_flag("--json", options.json,
                 "one JSON object per line for each notification; the last line of each device "
                 "is its result (\"notification\":\"DEVICE_RESULT\"): changed, current, the "
                 "versions before, to flash and after, result, resultName, deviceLeft, the "
                 "program's text, logFile, historyFile and the history record");
    app.add_flag("--history", options.history,
                 "the recorded updates (TarvikUpdaterHistory.jsonl beside the log) as a table, "
                 "oldest first; with --json the recorded lines; exit status 1 when the history "
                 "is no plain file (a link, a folder, a FIFO)");
    // What a run of several devices hands each device's run: not for users.
    app.add_option("--image-sha256", options.imageSha256)->group("");
    app.add_option("--dsp-sha256", options.dspSha256)->group("");
    app.add_option("--record-id", options.recordId)->group("");
    app.set_version_flag("--version", "tarvik-cli " TARVIK_VERSION);
    // --help and --version end here with CLI11's own status; any parse error prints its message
    // and ends with 64.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    // --list-ports is answered before anything else, even when other options are given.
    if (options.listPorts) {
        return ListPorts();
    }

    // Ports come before devices, which fixes the order of the status lines, the summary and the
    // retry command.
    std::vector<DeviceTarget> targets;
    for (const int number : options.ports) {
        targets.push_back({number, {}});
    }
    for (const std::string& device : options.devices) {
        targets.push_back({0, device});
    }
    // Reading the history needs no device, so duplicate names are not checked for it.
    if (!options.history && SameDeviceTwice(targets)) {
        return kExitUsage;
    }
    // Several targets run as child programs; with --history any targets are ignored.
    const bool severalDevices = targets.size() > 1 && !options.history;

    // The port stays 0 when the history is read or several devices run, because the controller
    // then holds no device of its own.
    int serialPort = 0;
    if (options.history || severalDevices) {
        // No device of its own: the history is read, or each device runs in a
        // tarvik-cli of its own.
    } else if (targets.size() == 1 && targets.front().port == 0) {
        // A single --device is bound to a free COM number, so the rest of the program can address
        // it like a numbered port.
        const std::string& device = targets.front().device;
        if (IsRemoteLineText(device)) {
            // Remote-line text that does not parse is a usage error; the text that gets bound is
            // the address's canonical form.
            const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(device);
            if (!address) {
                std::fprintf(stderr,
                             "tarvik-cli: %s: not a remote line; use rfc2217://HOST:PORT (an IPv6 "
                             "address in brackets)\n",
                             ShownSafely(device).c_str());
                return kExitUsage;
            }
            serialPort = MapDeviceToComPort(address->Text());
        } else {
            // A local path that does not exist ends with 1, the no-device status.
            if (!SerialDeviceExists(device)) {
                std::fprintf(stderr, "tarvik-cli: %s: no such device\n",
                             ShownSafely(device).c_str());
                return kExitNoDevice;
            }
            serialPort = MapDeviceToComPort(device);
        }
    } else if (targets.size() == 1) {
        serialPort = targets.front().port;
    } else {
        // This branch handles no target at all: the port stored by the wizard is used, and a
        // missing or out-of-range one is a usage error.
        serialPort = StoredSerialPort(WizardSettingsPath());
        if (serialPort < 1 || serialPort > kMaxListedComPort) {
            std::fprintf(stderr,
                         "tarvik-cli: no serial port chosen; use --port N or --device PATH\n");
            return kExitUsage;
        }
    }

    StringManager::Instance().LoadFromResource();
    ShowUtf8OnTerminal();

    QueueDispatcher dispatcher;
    CliDisplayOptions display;
    display.json = options.json;
    // The progress bar is shown only on a terminal, and questions can be asked only when stdin is
    // a terminal.
    display.progressBar = StandardOutputIsTerminal();
    display.canAsk = StandardInputIsTerminal();
    display.assumeYes = options.yes;
    display.language = SystemLanguageCode();
    CliFrontEnd controller(dispatcher, display, stdout, stderr);
    controller.SetConnectionType(0);
    controller.SetSerialPort(serialPort);
    if (!options.programDirectory.empty()) {
        controller.SetProgramDirectory(options.programDirectory);
    }
    if (!options.logFile.empty()) {
        controller.SetLogFilePath(options.logFile);
    }

    // The history file sits beside the log, so it follows the --log and --program-dir values set
    // just above.
    if (options.history) {
        return PrintHistory(HistoryPathBeside(controller.LogFilePath()), options.json,
                            display.language, stdout, stderr);
    }
    // Discovery finds the firmware files and may ask about a missing DSP file. A failure ends with
    // 2, including for the parent of a run of several.
    if (!controller.Discover()) {
        return kExitDiscovery;
    }
    // Both digests are empty unless a run of several passed them down to this device's run.
    controller.ExpectFirmwareDigests(options.imageSha256, options.dspSha256);
    if (!options.recordId.empty()) {
        controller.UseRecordId(options.recordId);
    }
    // The parent of a run of several touches no device: it checks the files once and starts a
    // tarvik-cli for each device.
    if (severalDevices) {
        return RunDevices(options, targets, controller, argv[0]);
    }
    // Files that cannot be flashed end the run before the device hears anything.
    int status = options.check ? 0 : controller.RefuseUnusableFiles();
    // A nonzero status from the file refusal skips the device entirely but still reaches
    // ShowDeviceResult below.
    if (status == 0) {
        // From here on the device is touched: the first Ctrl-C, SIGTERM, SIGHUP or
        // SIGQUIT lets the worker stop between two requests, close the port in order and say where
        // it left the device. Before, at discovery's question, it ends the program. The second
        // ends the program at once, but not before it has said where the device is and
        // recorded the attempt.
        const InterruptionWatch interruptions(
            [&controller](Interruption) { controller.RequestStop(); },
            [&controller](Interruption) {
                controller.EndAtOnce();
                return SecondInterruption::kEndNow;
            });
        // RunCheck connects and reads the versions; a failed connection gives 1, and nothing
        // further is tried.
        const ConnectOutcome outcome = controller.RunCheck();
        status = outcome == CONNECT_FAILED ? kExitNoDevice : 0;
        // An interruption during the check becomes the signal's exit status (130 for SIGINT, and
        // so on), unless the connection failed anyway.
        if (interruptions.Received() != Interruption::kNone && outcome != CONNECT_FAILED) {
            status = InterruptionExitStatus(interruptions.Received());
        } else if (status == 0 && !options.check && options.skipCurrent &&
                   controller.RunsVersionToFlash()) {
            // With --skip-current, a device that already runs the version to flash is left alone,
            // and the status stays 0.
            controller.LeaveAlreadyCurrent();
        } else if (status == 0 && !options.check) {
            // The update's result code becomes the exit status; when an interruption ended the
            // update, the signal's status is reported instead.
            status = controller.RunUpdate();
            if (status == UPDATE_INTERRUPTED && interruptions.Received() != Interruption::kNone) {
                status = InterruptionExitStatus(interruptions.Received());
            }
        }
    }
    // Every path past the several-devices branch ends here, so a device result is said even for
    // refused files.
    controller.ShowDeviceResult(status, options.check);
    if (!options.json && controller.LogFileWritten()) {
        // In JSON mode the log path is not printed here.
        std::printf("Log: %s\n", controller.LogFilePath().c_str());
    }
    return status;
}
