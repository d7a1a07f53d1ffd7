/*
 * Reports the computer's and the user's names as UTF-8, each empty when its system call fails.
 */
#include "platform/host_identity.h"

#include <windows.h>

#include "platform/win32_text.h"

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    // On success this length excludes the terminating zero, unlike the user name's below.
    if (!GetComputerNameW(name, &length)) {
        return {};
    }
    return Utf8FromWide(std::wstring_view(name, length));
}

std::string UserName() {
    wchar_t name[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(name, &length) || length == 0) {
        return {};
    }
    // The length counts the terminating zero.
    return Utf8FromWide(std::wstring_view(name, length - 1));
}
