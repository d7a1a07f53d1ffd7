#include "platform/state_folder.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace {

// Makes `folder` and whatever is missing above it.
bool MakeFolders(const std::wstring& folder) {
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at == folder.size() || ((folder[at] == L'\\' || folder[at] == L'/') && at > 2)) {
            const std::wstring part = folder.substr(0, at);
            if (!CreateDirectoryW(part.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                return false;
            }
        }
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string UserStateFolder() {
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::wstring base(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), length);
    if (written == 0 || written >= length) {
        return {};
    }
    base.resize(written);
    const std::wstring folder = base + L"\\TarvikUpdater";
    return MakeFolders(folder) ? Utf8FromWide(folder) + "\\" : std::string();
}

// Windows' access rights are lists that no mode check reads right: a file is
// made and dropped again to find out.
bool CanCreateFilesIn(const std::string& folder) {
    std::wstring probe = WideFromUtf8(folder.empty() ? std::string(".\\") : folder);
    if (probe.back() != L'\\' && probe.back() != L'/') {
        probe += L'\\';
    }
    probe += L"TarvikUpdater-write-probe.tmp";
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A probe left behind by an earlier run that ended abruptly.
        return GetLastError() == ERROR_FILE_EXISTS;
    }
    CloseHandle(file);
    return true;
}
