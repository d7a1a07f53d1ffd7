#include "platform/appended_file.h"

#include <windows.h>

#include "platform/win32_text.h"

int AppendLine(const std::string& path, std::string_view line) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of
    // the file as it is at that moment, in one piece.
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return static_cast<int>(GetLastError());
    }
    DWORD error = ERROR_SUCCESS;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = ERROR_CANT_ACCESS_FILE;
    } else {
        std::string whole(line);
        whole += "\r\n";
        DWORD written = 0;
        if (!WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr)) {
            error = GetLastError();
        } else if (written != whole.size()) {
            error = ERROR_DISK_FULL;
        }
    }
    CloseHandle(file);
    return static_cast<int>(error);
}
