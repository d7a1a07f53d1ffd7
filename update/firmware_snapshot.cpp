/*
 * Builds the snapshot that fixes a checked file's bytes and digest, names it in a log line, and
 * copies those bytes into a private folder; none of these functions reopens the file at `path`.
 */
#include "update/firmware_snapshot.h"

#include <utility>

#include "platform/sha256.h"
#include "platform/utf8_path.h"
#include "update/shown_text.h"

FirmwareSnapshot MakeFirmwareSnapshot(const std::string& path, std::vector<uint8_t> bytes) {
    FirmwareSnapshot snapshot;
    snapshot.path = path;
    // The size is taken before `bytes` is moved away below.
    snapshot.size = bytes.size();
    snapshot.sha256 = Sha256Hex(bytes);
    snapshot.bytes = std::move(bytes);
    return snapshot;
}

std::string FirmwareSnapshotLogLine(const char* label, const FirmwareSnapshot& snapshot) {
    return std::string(label) + ": " + std::to_string(snapshot.size) + " bytes, SHA-256 " +
           snapshot.sha256 + " (" + ShownSafely(snapshot.path) + ")";
}

int WriteSnapshotCopy(const FirmwareSnapshot& snapshot, const PrivateFolder& folder) {
    // Only the last part of the path is kept, so the copy has the original's name inside `folder`.
    return folder.WriteFile(Utf8FromPath(PathFromUtf8(snapshot.path).filename()), snapshot.bytes);
}
