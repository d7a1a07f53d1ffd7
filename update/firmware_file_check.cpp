/*
 * Checks a firmware file before anything is sent to the device and turns each refusal into a log
 * line. CheckFirmwareFile looks at the path, reads the file whole once with the read bounded by
 * the room left in the flash, and fills the caller's snapshot only when the file passes.
 * CheckFlashOverlap and CheckErasedCover then take that result and test it against the DSP start
 * and the erased range. Each check returns a copy of FileCheck with the problem set, plus the
 * fields that FileCheckLogLine needs to word that problem.
 */
#include "update/firmware_file_check.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/small_file.h"
#include "platform/utf8_path.h"
#include "update/flash_address.h"
#include "update/shown_text.h"

namespace fs = std::filesystem;

namespace {

// The result follows "is not a regular file but" in the log line; any type not listed reads "not a
// file".
const char* KindOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::character:
            return "a character device";
        case fs::file_type::block:
            return "a block device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "not a file";
    }
}

// Takes the check by value, so the fields already filled in stay and only the problem changes.
FileCheck Refuse(FileCheck check, FileProblem problem) {
    check.problem = problem;
    return check;
}

// Widened before multiplying: segment 0x8000 gives 0x80000, and 0xF000 gives 0xF0000 without
// wrapping.
uint32_t LinearStart(uint16_t startSegment) {
    return static_cast<uint32_t>(startSegment) * 16;
}

// snprintf cuts any text longer than 159 characters.
std::string Format(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

FileCheck CheckFirmwareFile(const std::string& path, uint16_t startSegment,
                            FirmwareSnapshot& snapshot) {
    FileCheck check;
    check.path = path;
    check.startSegment = startSegment;
    const fs::path file = PathFromUtf8(path);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Tested before `error`, so a missing path reads kMissing whatever the error code holds.
    if (status.type() == fs::file_type::not_found) {
        return Refuse(check, FileProblem::kMissing);
    }
    if (error) {
        return Refuse(check, FileProblem::kUnreadable);
    }
    // fs::status follows links, so a link to a regular file passes; anything else is named and
    // refused without being opened, so a FIFO cannot block the check.
    if (status.type() != fs::file_type::regular) {
        check.kind = KindOf(status.type());
        return Refuse(check, FileProblem::kNotRegular);
    }
    // The room left in the flash bounds the read: a file that grows without
    // end costs neither memory nor time.
    const uint64_t room = kFlashAddressEnd - LinearStart(startSegment);
    std::string content;
    switch (ReadSmallFile(path, room, content)) {
        case SmallFileStatus::kOk:
            break;
        case SmallFileStatus::kMissing:
            return Refuse(check, FileProblem::kMissing);
        case SmallFileStatus::kNotAFile:
            // Replaced by something else since it was looked at.
            check.kind = KindOf(fs::status(file, error).type());
            return Refuse(check, FileProblem::kNotRegular);
        case SmallFileStatus::kTooLarge: {
            const uint64_t size = fs::file_size(file, error);
            // If the size cannot be read, or reads no larger than room because the file changed
            // after the read, room + 1 is reported, so the log still shows a size past the limit
            // (524289 for room 0x80000).
            check.size = error || size <= room ? room + 1 : size;
            return Refuse(check, FileProblem::kTooLarge);
        }
        case SmallFileStatus::kFailed:
            return Refuse(check, FileProblem::kUnreadable);
    }
    // The size is the number of bytes actually read, and the later checks use it.
    check.size = content.size();
    if (check.size == 0) {
        return Refuse(check, FileProblem::kEmpty);
    }
    // Set only on success, so a refused file leaves the caller's snapshot as it was.
    snapshot = MakeFirmwareSnapshot(path, std::vector<uint8_t>(content.begin(), content.end()));
    return check;
}

FileCheck CheckFlashOverlap(const FileCheck& image, uint16_t dspStartSegment,
                            const std::string& dspPath) {
    FileCheck check = image;
    // end is exclusive. Example with the DSP at 0xC000: an image at 0x8000 with 0x40001 bytes ends
    // at 0xC0001 and is refused, while 0x40000 bytes end exactly at 0xC0000 and pass.
    const uint64_t end = LinearStart(image.startSegment) + image.size;
    const uint32_t dspStart = LinearStart(dspStartSegment);
    // Only an image that starts below the DSP start can be refused here.
    if (LinearStart(image.startSegment) < dspStart && end > dspStart) {
        check.otherPath = dspPath;
        check.otherStartSegment = dspStartSegment;
        return Refuse(check, FileProblem::kOverlap);
    }
    return check;
}

uint64_t ErasedRoom(const FileCheck& check) {
    const uint32_t start = LinearStart(check.startSegment);
    // Clamped to 0 when the file starts at or past the erased end, so the subtraction cannot wrap;
    // start 0x80000 with end 0xC0000 gives 262144.
    return check.erasedEnd > start ? check.erasedEnd - start : 0;
}

FileCheck CheckErasedCover(const FileCheck& file, bool withDspFirmware) {
    FileCheck check = file;
    const uint64_t start = LinearStart(file.startSegment);
    const uint32_t erasedEnd = ErasedFlashEnd(withDspFirmware);
    // Example without the DSP part: the erased flash runs from 0x80000 to 0xC0000, so a file at
    // 0xB000 with 0x10001 bytes reaches 0xC0001 and is refused. A start below kFirmwareFlashStart
    // is refused too.
    if (start < kFirmwareFlashStart || start + file.size > erasedEnd) {
        check.erasedEnd = erasedEnd;
        return Refuse(check, FileProblem::kNotErased);
    }
    return check;
}

std::string FileCheckLogLine(const FileCheck& check, const char* partName) {
    const std::string file = std::string(partName) + " file " + ShownSafely(check.path);
    // Each case reads only the fields that its check filled in; kNone gives an empty line.
    switch (check.problem) {
        case FileProblem::kNone:
            return {};
        case FileProblem::kMissing:
            return file + " does not exist!";
        case FileProblem::kNotRegular:
            return file + " is not a regular file but " + check.kind + "!";
        case FileProblem::kUnreadable:
            return file + " cannot be read!";
        case FileProblem::kEmpty:
            return file + " is empty!";
        case FileProblem::kTooLarge:
            // The byte limit is worked out the same way as the room in CheckFirmwareFile.
            return file + Format(" is too large: %" PRIu64
                                 " bytes from %04X:0000 would run past the end of the flash "
                                 "(at most %" PRIu32 " bytes fit)!",
                                 check.size, check.startSegment,
                                 kFlashAddressEnd - LinearStart(check.startSegment));
        case FileProblem::kOverlap:
            return file +
                   Format(" runs into the DSP firmware: its %" PRIu64
                          " bytes from %04X:0000 reach past %04X:0000, where the DSP "
                          "firmware file ",
                          check.size, check.startSegment, check.otherStartSegment) +
                   ShownSafely(check.otherPath) + " begins!";
        case FileProblem::kNotErased:
            // erasedEnd >> 4 turns the linear end back into a segment, so 0xC0000 prints as
            // C000:0000.
            return file +
                   Format(" runs past the flash that this update erases: its %" PRIu64
                          " bytes from %04X:0000 reach past %04" PRIX32
                          ":0000, where the erased flash ends (at most %" PRIu64 " bytes fit)!",
                          check.size, check.startSegment, check.erasedEnd >> 4, ErasedRoom(check));
        case FileProblem::kChanged:
            return file + " is not the file that was checked for this run (SHA-256 now " +
                   check.sha256 + ")!";
    }
    // Reached only for a value outside the enum's named ones.
    return {};
}
