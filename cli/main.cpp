// tarvik-cli: the connection check and the firmware update of the wizard,
// without a window, for technicians at a terminal and for scripts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cli/cli_front_end.h"
#include "cli/stored_settings.h"
#include "platform/com_port_map.h"
#include "platform/interruption.h"
#include "platform/queue_dispatcher.h"
#include "platform/remote_line_address.h"
#include "platform/serial_port_probe.h"
#include "platform/system_language.h"
#include "platform/terminal.h"
#include "uecp/string_manager.h"
#include "update/display_text.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

constexpr int kExitNoDevice = 1;
constexpr int kExitDiscovery = 2;
constexpr int kExitUsage = 64;

struct Options {
    int port = 0;
    std::string device;
    std::string programDirectory;
    std::string logFile;
    bool listPorts = false;
    bool check = false;
    bool yes = false;
    bool json = false;
};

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
    int chosen = kMaxListedComPort;
    for (int number = 1; number <= kMaxListedComPort; ++number) {
        if (!SerialDeviceExists(ComPortDevicePath(number)) && RemoteLineOfComPort(number).empty()) {
            chosen = number;
            break;
        }
    }
    OverrideComPortDevice(chosen, device);
    return chosen;
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipes();
    Options options;
    CLI::App app{
        "Updates the firmware of a Tarvik encoder over a serial line, as the TarvikUpdater "
        "wizard does.\nExit status: 0 success; 1 no device found (or its port in use by "
        "another program); 2 firmware discovery failed or was declined; 4-18 the update's "
        "result code; 20 the Tarvik came back in its boot loader after the flash programming "
        "(the new firmware is not running); 64 a usage error; 130 stopped by SIGINT (Ctrl-C), "
        "143 by SIGTERM, 129 by SIGHUP, 131 by SIGQUIT.\n"
        "Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) stops at the next safe point between two requests "
        "to the device and says what "
        "state the device is left in; running tarvik-cli again finishes the update. A second "
        "Ctrl-C ends it at once.",
        "tarvik-cli"};
    auto* port = app.add_option("--port", options.port,
                                "COM number of the serial port (default: the wizard's stored port)")
                     ->check(CLI::Range(1, kMaxListedComPort));
    app.add_option("--device", options.device,
                   "serial device, pseudo-terminal or remote line (rfc2217://HOST:PORT, a serial "
                   "device server's port that speaks RFC 2217) to use for this run")
        ->excludes(port);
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
    app.add_flag("--json", options.json, "one JSON object per line for each notification");
    app.set_version_flag("--version", "tarvik-cli " TARVIK_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    if (options.listPorts) {
        return ListPorts();
    }

    int serialPort = options.port;
    if (IsRemoteLineText(options.device)) {
        const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(options.device);
        if (!address) {
            std::fprintf(stderr,
                         "tarvik-cli: %s: not a remote line; use rfc2217://HOST:PORT (an IPv6 "
                         "address in brackets)\n",
                         options.device.c_str());
            return kExitUsage;
        }
        serialPort = MapDeviceToComPort(address->Text());
    } else if (!options.device.empty()) {
        if (!SerialDeviceExists(options.device)) {
            std::fprintf(stderr, "tarvik-cli: %s: no such device\n", options.device.c_str());
            return kExitNoDevice;
        }
        serialPort = MapDeviceToComPort(options.device);
    } else if (serialPort == 0) {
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

    if (!controller.Discover()) {
        return kExitDiscovery;
    }
    // Files that cannot be flashed end the run before the device hears anything.
    int status = options.check ? 0 : controller.RefuseUnusableFiles();
    if (status == 0) {
        // From here on the device is touched: the first Ctrl-C, SIGTERM, SIGHUP or
        // SIGQUIT lets the worker stop between two requests, close the port in order and say where
        // it left the device. Before, at discovery's question, it ends the program.
        const InterruptionWatch interruptions(
            [&controller](Interruption) { controller.RequestStop(); });
        const ConnectOutcome outcome = controller.RunCheck();
        status = outcome == CONNECT_FAILED ? kExitNoDevice : 0;
        if (interruptions.Received() != Interruption::kNone && outcome != CONNECT_FAILED) {
            status = InterruptionExitStatus(interruptions.Received());
        } else if (status == 0 && !options.check) {
            status = controller.RunUpdate();
            if (status == UPDATE_INTERRUPTED && interruptions.Received() != Interruption::kNone) {
                status = InterruptionExitStatus(interruptions.Received());
            }
        }
    }
    if (!options.json && controller.LogFileWritten()) {
        std::printf("Log: %s\n", controller.LogFilePath().c_str());
    }
    return status;
}
