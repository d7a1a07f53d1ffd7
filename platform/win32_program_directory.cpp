/*
 * Finds the running program's path by growing the buffer until the module file name fits, and the
 * folder that holds the program, with its trailing separator. Both give an empty string on
 * failure.
 */
#include "platform/program_directory.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace {

// The longest path the wide interfaces take.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::string WithTrailingSeparator(std::string directory) {
    if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
        directory += '\\';
    }
    return directory;
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A path that fills the buffer may have been cut.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // The doubling goes 260, 520, 1040 and on to 33280. A buffer at or past 32768 that is
        // still filled gives up.
        if (path.size() >= kLongestPath) {
            return {};
        }
        path.resize(path.size() * 2);
    }
    return Utf8FromWide(path);
}

std::string ExecutableDirectory() {
    std::string directory = ExecutablePath();
    const std::size_t separator = directory.find_last_of("\\/");
    if (separator == std::string::npos) {
        return {};
    }
    // Keeps the separator, so C:\tools\x.exe becomes C:\tools\.
    directory.erase(separator + 1);
    return directory;
}
