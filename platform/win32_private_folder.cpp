/*
 * Makes a uniquely named folder inside the user's temporary folder, writes new files into it, and
 * removes it with all its contents when the PrivateFolder ends. Make sets `parent` and `path`, and
 * `path` gets a trailing backslash that WriteFile appends file names to. `path` stays empty until
 * Make succeeds, so the destructor removes nothing for a folder that was never made.
 */
#include "platform/private_folder.h"

#include <windows.h>

#include <algorithm>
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
    // Zero means failure. A length above MAX_PATH is the buffer size the path would need, so the
    // path did not fit.
    if (length == 0 || length > MAX_PATH) {
        return static_cast<int>(GetLastError());
    }
    parent = Utf8FromWide(std::wstring(base, length));
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Each attempt adds one to the tick count. For example, prefix "fw", process 4120 and tick
        // 900000 give ...\fw4120-900000, and the next attempt gives ...\fw4120-900001.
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
    // All 100 names were taken.
    return ERROR_ALREADY_EXISTS;
}

int PrivateFolder::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // CREATE_NEW fails when the file exists, so an existing file is never overwritten. Share mode
    // 0 keeps others from opening the file while it is written.
    const HANDLE file = CreateFileW(WideFromUtf8(path + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return static_cast<int>(GetLastError());
    }
    int error = 0;
    size_t done = 0;
    while (done < bytes.size() && error == 0) {
        // At most 1 MiB goes to each call, so the count always fits the DWORD length.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            error = static_cast<int>(GetLastError());
        } else if (written == 0) {
            // A write that reports success but moves no bytes would loop forever, so it ends the
            // loop as a full disk.
            error = ERROR_DISK_FULL;
        }
        done += written;
    }
    // The close's error is returned only when no write error came first.
    if (!CloseHandle(file) && error == 0) {
        error = static_cast<int>(GetLastError());
    }
    return error;
}
