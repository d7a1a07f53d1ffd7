#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/device_target.h"
#include "update/update_history.h"

// How tarvik-cli updates several devices in one run.
struct MultiRunSettings {
    std::string executable;                   // tarvik-cli itself, for the child runs
    std::vector<std::string> childArguments;  // options every child run gets besides its device
    std::string retryCommand;                 // the command and the user's own options, quoted
    std::string logPath;                      // the log the device logs are named after
    int jobs = 0;                             // device runs at once; 0: all
    bool json = false;
    bool terminal = false;  // standard output is a terminal: one redrawn line per device
    std::string language;
    bool check = false;  // --check: the connection check only, no update
    // What every history record of this run shares (program, files with their
    // sizes and SHA-256): the record that this run writes itself for a device
    // whose run ended without its own.
    UpdateHistoryEntry record;
};

// Updates every target in a tarvik-cli run of its own (a child process with
// its own lock, controller, log and exit status; --json lines come back
// through a pipe), at most `jobs` at once, and shows them side by side: one
// redrawn line per device on a terminal, plain lines that start with the
// device's name otherwise, and with --json every object with a "device"
// field. Ends with a summary table and, when devices failed, a command line
// that retries just those. An interruption is passed on to every running
// device, which stops in order and says where it left its device; devices
// not yet started are not started; a second one ends every device's run at
// once, as it ends a single run, and then this one. A device's run that ends
// without its result (killed, crashed) is said as such, with where its device
// may be, and recorded in the history here. Returns the exit status: 0 when
// every device succeeded, the interruption's status after one, else 1.
// `devicePaths`: the device behind each target, for the summary.
int RunSeveralDevices(const MultiRunSettings& settings, const std::vector<DeviceTarget>& targets,
                      const std::vector<std::string>& devicePaths, FILE* out);
