/*
 * Parses and checks the options, opens the message log when a path is given, and opens a loopback
 * TCP line when a port is given, otherwise a pseudo-terminal. All of it is then handed to
 * Simulator, whose Run result becomes the exit status.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devsim/command_line.h"
#include "devsim/message_log.h"
#include "devsim/pty_line.h"
#include "devsim/simulator.h"
#include "devsim/tcp_line.h"

int main(int argc, char** argv) {
    CommandLine commandLine;
    CLI::App app{"tarvik-devsim: the simulated Tarvik encoder (firmware and boot loader) "
                 "on a pseudo-terminal or a loopback TCP port"};
    commandLine.Describe(app);
    app.set_version_flag("--version", "tarvik-devsim " TARVIK_VERSION);
    try {
        app.parse(argc, argv);
        // Check throws CLI::ValidationError, a CLI::ParseError, so invalid fault options end like
        // any usage error.
        commandLine.Check();
    } catch (const CLI::ParseError& e) {
        // Usage errors end with 64, as in tarvik-cli; --help with 0.
        return app.exit(e) == 0 ? 0 : 64;
    }

    MessageLog log;
    if (!commandLine.messageLogPath.empty() && !log.Open(commandLine.messageLogPath)) {
        std::fprintf(stderr, "tarvik-devsim: cannot write %s\n",
                     commandLine.messageLogPath.c_str());
        return 1;
    }

    std::string error;
    std::unique_ptr<DeviceLine> line;
    // tcpPort defaults to -1, so any port of 0 or more selects TCP; the pseudo-terminal is given
    // the firmware rate.
    if (commandLine.tcpPort >= 0) {
        line = TcpLine::Create(commandLine.tcpPort, error);
    } else {
        line = PtyLine::Create(commandLine.ptyLink, commandLine.device.firmwareRate, error);
    }
    if (!line) {
        std::fprintf(stderr, "tarvik-devsim: %s\n", error.c_str());
        return 1;
    }
    // The line moves into the simulator; the log and the options are locals declared earlier, so
    // they outlive it.
    Simulator simulator(commandLine.device, commandLine.simulator, std::move(line), log);
    return simulator.Run();
}
