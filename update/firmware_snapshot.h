#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/private_folder.h"

// A firmware file as it was when it was checked: its whole content, read once,
// and its SHA-256. Everything after the check, the transfer included, uses
// these bytes only, so that what is flashed is exactly what was checked,
// whatever happens to the file on disk meanwhile.
struct FirmwareSnapshot {
    std::string path;            // the file it was read from (UTF-8)
    std::vector<uint8_t> bytes;  // the whole content
    uint64_t size = 0;           // bytes.size()
    std::string sha256;          // 64 lower-case hexadecimal digits
};

// The snapshot of `bytes` read from `path`, with its size and digest.
FirmwareSnapshot MakeFirmwareSnapshot(const std::string& path, std::vector<uint8_t> bytes);

// The log line that names what is flashed, e.g. "Firmware image: 200 bytes,
// SHA-256 <hex> (<path>)"; label is "Firmware image" or "DSP firmware".
std::string FirmwareSnapshotLogLine(const char* label, const FirmwareSnapshot& snapshot);

// Writes the snapshot's bytes to a file of the same name in `folder`: the copy
// that a run of several devices hands to each device's run, so that none looks
// at the original again. 0 when all was written, else the system's error.
int WriteSnapshotCopy(const FirmwareSnapshot& snapshot, const PrivateFolder& folder);
