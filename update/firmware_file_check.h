#pragma once

#include <cstdint>
#include <string>

#include "update/firmware_snapshot.h"

// Why a firmware file cannot be flashed, found before anything is sent to the
// device.
enum class FileProblem {
    kNone,
    kMissing,     // no such file (any more)
    kNotRegular,  // a FIFO, a device, a folder, a socket (after following links)
    kUnreadable,  // cannot be opened or read
    kEmpty,
    kTooLarge,   // would run past the end of the 20-bit address space
    kOverlap,    // the image runs into the DSP firmware's part of the flash
    kNotErased,  // runs past the flash that the run erases
    kChanged,    // not the bytes that were checked for this run (another SHA-256)
};

struct FileCheck {
    FileProblem problem = FileProblem::kNone;
    std::string path;
    uint16_t startSegment = 0;
    uint64_t size = 0;
    std::string kind;        // kNotRegular: what the path leads to, e.g. "a FIFO"
    std::string otherPath;   // kOverlap: the DSP firmware file
    uint16_t otherStartSegment = 0;
    uint32_t erasedEnd = 0;  // kNotErased: where the erased flash ends (linear)
    std::string sha256;  // kChanged: the digest the file has now
};

// Whether the file at `path` can be flashed from startSegment:0000: a regular
// file after following links, readable, not empty, and ending inside the address
// space. Only a regular file is ever read, so a FIFO cannot block the check, and
// never more than fits the flash. The file is read once, whole: when it can be
// flashed, `snapshot` holds what was read, and the size in the result is its size.
FileCheck CheckFirmwareFile(const std::string& path, uint16_t startSegment,
                            FirmwareSnapshot& snapshot);

// Whether `image`, already checked, runs into the flash from `dspStartSegment`
// where the DSP firmware file `dspPath` goes: kOverlap when it does.
FileCheck CheckFlashOverlap(const FileCheck& image, uint16_t dspStartSegment,
                            const std::string& dspPath);

// Whether `file`, already checked, lies wholly in the flash that the run's
// erase requests clear (with or without the DSP firmware's part): kNotErased
// when any of its blocks would fall on flash that still holds old bytes.
FileCheck CheckErasedCover(const FileCheck& file, bool withDspFirmware);

// kNotErased: how many bytes fit between the file's start and the end of the
// erased flash.
uint64_t ErasedRoom(const FileCheck& check);

// The log line that names the file and says why it is refused; partName is
// "Tarvik firmware" or "DSP firmware".
std::string FileCheckLogLine(const FileCheck& check, const char* partName);
