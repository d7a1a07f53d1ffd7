#pragma once

#include <string>
#include <vector>

// One device of a tarvik-cli run, as the command line named it: a COM number
// (--port) or a device path or endpoint (--device).
struct DeviceTarget {
    int port = 0;        // the COM number given, else 0
    std::string device;  // the device given, when no COM number was

    // "COM5", or the device as given.
    std::string Name() const;
    // The options that name this device to tarvik-cli.
    std::vector<std::string> Arguments() const;
};

// The part of a file name made from `name`: letters, digits, '.' and '_' kept,
// every other run of characters one '-', none at either end
// ("/dev/pts/3" -> "dev-pts-3", "rfc2217://site-b:4001" -> "rfc2217-site-b-4001").
std::string FileNamePart(const std::string& name);

// The log of one of several devices, beside `logPath`: its name with '-' and
// the device's FileNamePart before the extension (TarvikUpdaterLog.txt ->
// TarvikUpdaterLog-COM5.txt). When that part is not the device's name itself
// (a path, an endpoint), two devices could share it ("/x/a/b" and "/x/a-b"):
// '-' and the first eight hexadecimal digits of the SHA-256 of the name as
// given follow it, so each device keeps a log name of its own
// (TarvikUpdaterLog-dev-pts-3-0a8aee5b.txt).
std::string DeviceLogPath(const std::string& logPath, const DeviceTarget& target);

// `argument` as a POSIX shell reads it back: quoted only when it has to be.
std::string ShellQuoted(const std::string& argument);
