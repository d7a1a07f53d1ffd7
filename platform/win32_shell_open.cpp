#include "platform/shell_open.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/win32_text.h"

bool OpenWithShell(const std::string& path) {
    // The program that the shell chooses may be reached through a COM-based
    // extension: COM is set up on this thread for the call (a thread that has
    // it already keeps its own set-up).
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", WideFromUtf8(path).c_str(), nullptr,
                                           nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Values above 32 mean success.
    return reinterpret_cast<intptr_t>(result) > 32;
}
