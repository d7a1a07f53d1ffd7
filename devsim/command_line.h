#pragma once

#include <string>
#include <vector>

#include "devsim/device_options.h"
#include "devsim/simulator.h"

namespace CLI {
class App;
}

// The program's options, their help texts and their checks.
struct CommandLine {
    std::string ptyLink;
    int tcpPort = -1;
    std::string messageLogPath;
    DeviceOptions device;
    SimulatorSettings simulator;

    void Describe(CLI::App& app);
    // Turns the textual fault options into rules; throws CLI::ValidationError.
    void Check();
    // The same for the device alone, for a device on a line of the caller's
    // own (no --pty or --tcp).
    void CheckDevice();

private:
    std::vector<std::string> nackTexts;
    std::vector<std::string> corruptTexts;
    std::vector<std::string> refuseTexts;
    std::vector<std::string> ackDelayTexts;
    std::vector<std::string> lostBlockTexts;
    std::vector<std::string> lateAckTexts;
    std::string wordText;
};
