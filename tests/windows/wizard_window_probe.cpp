// Starts a wizard program and waits until it shows its window: a visible
// top-level window of that process whose caption begins with the program's
// caption text (string 105, in German or English), then closes it the way the
// window's close box does and waits for the program to end.
//   tarvik_wizard_window_probe PROGRAM.exe [SECONDS]
// Exit status 0 when the window came and the program ended after closing it;
// 1 otherwise, with what was seen on stderr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_text.h"
#include "resources/ui_strings.h"

namespace {

using OwnedHandle = std::unique_ptr<void, decltype(&CloseHandle)>;

// Passed to MatchWindow through EnumWindows's LPARAM. processId and captionStarts are the inputs;
// found and caption hold the first match, and othersSeen collects the captions of that process's
// visible windows that did not match.
struct WindowSearch {
    DWORD processId = 0;
    std::vector<std::wstring> captionStarts;
    HWND found = nullptr;
    std::wstring caption;
    std::vector<std::wstring> othersSeen;
};

// GetWindowTextW fills at most 511 characters plus the terminator; a zero or failed length yields
// an empty caption.
std::wstring WindowCaption(HWND window) {
    wchar_t text[512] = {};
    const int length = GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    return std::wstring(text, length > 0 ? static_cast<size_t>(length) : 0);
}

// Returning TRUE keeps the enumeration going and FALSE stops it at the first match. Windows of
// other processes and hidden windows are skipped without being recorded.
BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) {
        return TRUE;
    }
    const std::wstring caption = WindowCaption(window);
    for (const std::wstring& start : search->captionStarts) {
        if (caption.starts_with(start)) {
            search->found = window;
            search->caption = caption;
            return FALSE;
        }
    }
    search->othersSeen.push_back(caption);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvik_wizard_window_probe PROGRAM.exe [SECONDS]\n");
        return 2;
    }
    // The seconds argument is multiplied by 1000, with 30000 ms when it is absent. A non-numeric
    // argument parses as 0, so the search loop below never runs.
    const DWORD waitMs =
        argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000 : 30000;
    const std::string programName = Utf8FromWide(argv[1]);

    // The path is quoted so that spaces in it stay one argument. CreateProcessW may write into the
    // command-line buffer, hence data() on a non-const string.
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "%s could not be started (error %lu)\n", programName.c_str(),
                     GetLastError());
        return 1;
    }
    // Only the process handle is needed; OwnedHandle closes it on every return path.
    CloseHandle(process.hThread);
    const OwnedHandle program(process.hProcess, &CloseHandle);

    WindowSearch search;
    search.processId = process.dwProcessId;
    // Both languages' captions are accepted, so the window is found in whichever language the
    // program shows.
    for (const char* language : {"en", "de"}) {
        search.captionStarts.push_back(WideFromUtf8(LoadResString(IDS_CAPTION, language)));
    }
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    bool ended = false;
    while (search.found == nullptr && GetTickCount64() < deadline) {
        // othersSeen is cleared each round, so on timeout it lists only the last round's windows.
        search.othersSeen.clear();
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        // The 100 ms wait is also the polling interval, and it catches a program that ends before
        // showing its window.
        if (search.found == nullptr && WaitForSingleObject(program.get(), 100) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
    }

    int status = 1;
    if (search.found != nullptr) {
        std::printf("window: %s\n", Utf8FromWide(search.caption).c_str());
        std::fflush(stdout);
        // WM_CLOSE is posted as the close box would send it, then the program gets 10 s to end by
        // itself.
        PostMessageW(search.found, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(program.get(), 10000) == WAIT_OBJECT_0) {
            status = 0;
        } else {
            std::fprintf(stderr, "%s did not end within 10 s of closing its window\n",
                         programName.c_str());
        }
    } else if (ended) {
        DWORD exitCode = 0;
        GetExitCodeProcess(program.get(), &exitCode);
        std::fprintf(stderr, "%s ended (exit status %lu) without showing its window\n",
                     programName.c_str(), exitCode);
    } else {
        std::fprintf(stderr, "%s showed no window within %lu s; its visible windows:\n",
                     programName.c_str(), waitMs / 1000);
        for (const std::wstring& caption : search.othersSeen) {
            std::fprintf(stderr, "  \"%s\"\n", Utf8FromWide(caption).c_str());
        }
    }
    // On any failure the program is terminated, so it does not outlive the probe; the 5 s wait
    // lets the termination finish.
    if (status != 0) {
        TerminateProcess(program.get(), 1);
        WaitForSingleObject(program.get(), 5000);
    }
    return status;
}
