#include "platform/small_file.h"

#include <windows.h>

#include "platform/win32_text.h"

SmallFileStatus ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content) {
    const HANDLE file =
        CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? SmallFileStatus::kMissing
                   : SmallFileStatus::kFailed;
    }
    // Opened with backup semantics so that a folder opens too and is told
    // apart here rather than failing as "access denied".
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return SmallFileStatus::kNotAFile;
    }
    // Reading on past the limit by one chunk tells a file that is too large
    // from one that fills the limit exactly.
    std::string bytes;
    char chunk[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
            CloseHandle(file);
            return SmallFileStatus::kFailed;
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + n > maxBytes) {
            CloseHandle(file);
            return SmallFileStatus::kTooLarge;
        }
        bytes.append(chunk, n);
    }
    CloseHandle(file);
    content = std::move(bytes);
    return SmallFileStatus::kOk;
}
