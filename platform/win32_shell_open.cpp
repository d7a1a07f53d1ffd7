#include "platform/shell_open.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/win32_text.h"

bool OpenWithShell(const std::string& path) {
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", WideFromUtf8(path).c_str(), nullptr,
                                           nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<intptr_t>(result) > 32;
}
