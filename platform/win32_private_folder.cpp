#include "platform/private_folder.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/win32_text.h"

PrivateFolder::~PrivateFolder() {
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(WideFromUtf8(path)), ignored);
    }
}

int PrivateFolder::Make(const std::string& prefix) {
    // The user's temporary folder lies in the user's profile, which other users
    // cannot read; a name with the process id and the tick count, tried anew
    // while it is taken, is this run's own.
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        return static_cast<int>(GetLastError());
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(base, length) + WideFromUtf8(prefix) +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(name.c_str(), nullptr)) {
            path = Utf8FromWide(name) + "\\";
            return 0;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return static_cast<int>(GetLastError());
        }
    }
    return ERROR_ALREADY_EXISTS;
}
