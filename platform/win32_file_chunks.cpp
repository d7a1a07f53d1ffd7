/*
 * Reads a regular file in chunks under a cap on the total bytes. Open closes any earlier file and
 * checks that the path is a disk file and not a folder. It refuses a file whose current size
 * exceeds the cap. Next then hands out successive reads until one returns zero bytes, counting
 * them against the same cap, so a file that grows after Open still stops at the limit.
 */
#include "platform/file_chunks.h"

#include <windows.h>

#include "platform/win32_text.h"

FileChunks::~FileChunks() {
    Close();
}

void FileChunks::Close() {
    if (file != nullptr) {
        CloseHandle(static_cast<HANDLE>(file));
        file = nullptr;
    }
}

SmallFileStatus FileChunks::Open(const std::string& path, std::size_t maxBytes) {
    Close();
    limit = maxBytes;
    given = 0;
    const HANDLE handle =
        CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? SmallFileStatus::kMissing
                   : SmallFileStatus::kFailed;
    }
    file = handle;
    // Opened with backup semantics so that a folder opens too and is told
    // apart here rather than failing as "access denied".
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Close();
        return SmallFileStatus::kNotAFile;
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
        information.nFileSizeLow;
    if (size > maxBytes) {
        Close();
        return SmallFileStatus::kTooLarge;
    }
    return SmallFileStatus::kOk;
}

SmallFileStatus FileChunks::Next(std::span<char> buffer, std::size_t& count) {
    count = 0;
    // With no file open, Next reports success with zero bytes, the same as at end of file.
    if (file == nullptr) {
        return SmallFileStatus::kOk;
    }
    DWORD n = 0;
    const DWORD wanted = buffer.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(buffer.size());
    if (!ReadFile(static_cast<HANDLE>(file), buffer.data(), wanted, &n, nullptr)) {
        return SmallFileStatus::kFailed;
    }
    // A chunk that would take the total past the cap fails without being counted: with a cap of
    // 100 and 90 given, a read of 20 returns kTooLarge.
    if (n > limit - given) {
        return SmallFileStatus::kTooLarge;
    }
    given += n;
    count = n;
    return SmallFileStatus::kOk;
}
