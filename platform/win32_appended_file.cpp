#include "platform/appended_file.h"

#include <windows.h>

#include "platform/win32_text.h"
#include "platform/written_file.h"

int AppendLine(const std::string& path, std::string_view line) {
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return static_cast<int>(GetLastError());
    }
    DWORD error = ERROR_SUCCESS;
    BY_HANDLE_FILE_INFORMATION information{};
    OVERLAPPED whole{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = static_cast<DWORD>(kNotAPlainFile);
    } else if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        // Every appender holds the lock from its look at the end to its last
        // byte: the end it cuts back to after a short write is its own.
        error = GetLastError();
    } else {
        LARGE_INTEGER end{};
        GetFileSizeEx(file, &end);
        std::string text;
        char last = '\n';
        DWORD got = 0;
        LARGE_INTEGER before{};
        before.QuadPart = end.QuadPart - 1;
        if (end.QuadPart > 0 && SetFilePointerEx(file, before, nullptr, FILE_BEGIN) &&
            ReadFile(file, &last, 1, &got, nullptr) && got == 1 && last != '\n') {
            // A line left without its end gets one, so that this record is
            // not glued to it.
            text += "\r\n";
        }
        text += line;
        text += "\r\n";
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        DWORD written = 0;
        if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
            error = GetLastError();
        } else if (written != text.size()) {
            error = ERROR_DISK_FULL;
        }
        if (error != ERROR_SUCCESS) {
            // A full disk: the part that went in is taken out again, so that
            // no half record stays.
            SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
            SetEndOfFile(file);
        }
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(file);
    return static_cast<int>(error);
}
