#include "platform/written_file.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace {

// Why a file that opened is not written.
DWORD RefusalOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information)) {
        return static_cast<DWORD>(kNotAPlainFile);
    }
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return (information.dwFileAttributes & notPlain) != 0 || information.nNumberOfLinks > 1
               ? static_cast<DWORD>(kNotAPlainFile)
               : ERROR_SUCCESS;
}

}  // namespace

struct WrittenFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

WrittenFile::WrittenFile() : handle(std::make_unique<Handle>()) {}

WrittenFile::~WrittenFile() {
    Close();
}

int WrittenFile::OpenEmpty(const std::string& path) {
    Close();
    // The reparse point itself is opened, never its target, and then refused;
    // backup semantics let a folder open too, to be told apart.
    const HANDLE file = CreateFileW(
        WideFromUtf8(path).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return static_cast<int>(GetLastError());
    }
    DWORD error = RefusalOf(file);
    if (error == ERROR_SUCCESS && !SetEndOfFile(file)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        CloseHandle(file);
        // kNotAPlainFile went through DWORD and back unchanged.
        return static_cast<int>(error);
    }
    handle->file = file;
    return 0;
}

int WrittenFile::WriteLine(std::string_view line) {
    if (handle->file == INVALID_HANDLE_VALUE) {
        return ERROR_INVALID_HANDLE;
    }
    std::string whole(line);
    whole += "\r\n";
    const char* at = whole.data();
    DWORD left = static_cast<DWORD>(whole.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle->file, at, left, &written, nullptr)) {
            return static_cast<int>(GetLastError());
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        at += written;
        left -= written;
    }
    return 0;
}

void WrittenFile::Close() {
    if (handle->file != INVALID_HANDLE_VALUE) {
        CloseHandle(handle->file);
        handle->file = INVALID_HANDLE_VALUE;
    }
}

bool WrittenFile::IsOpen() const {
    return handle->file != INVALID_HANDLE_VALUE;
}

PathKind KindAtPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::kNothing
                                                                                : PathKind::kOther;
    }
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                           FILE_ATTRIBUTE_DEVICE;
    return (attributes & notPlain) == 0 ? PathKind::kRegularFile : PathKind::kOther;
}

bool FileHoldsData(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (KindAtPath(path) != PathKind::kRegularFile ||
        !GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    return data.nFileSizeHigh != 0 || data.nFileSizeLow != 0;
}

int RenameReplacing(const std::string& from, const std::string& to) {
    // Replaces a file at `to`, never a folder; a reparse point at `from` is
    // moved itself.
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : static_cast<int>(GetLastError());
}
