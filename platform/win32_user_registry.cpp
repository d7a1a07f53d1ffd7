/*
 * Reads and writes a setting under the current user's registry key. A read opens the key and asks
 * for the value's type and size. It then reads the value into a buffer with room for one extra
 * wide null and turns a DWORD, QWORD or string into text. A write stores an int as a DWORD,
 * creating the key when needed.
 */
#include "platform/win32_user_registry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32_text.h"

namespace {

// A setting is a few characters; a value near this size is not one.
constexpr DWORD kMaxValueBytes = 64 * 1024;

}  // namespace

std::optional<std::string> ReadUserRegistryValue(const std::string& subKey,
                                                 const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(subKey).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::wstring valueName = WideFromUtf8(name);
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> text;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size <= kMaxValueBytes) {
        std::vector<BYTE> data(size + sizeof(wchar_t), 0);
        // If the value grew after its size was taken, this second query fails and nothing is
        // returned.
        if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size) ==
            ERROR_SUCCESS) {
            if (type == REG_DWORD && size == sizeof(DWORD)) {
                DWORD number = 0;
                std::memcpy(&number, data.data(), sizeof number);
                // The value is read as signed, so a stored 0xFFFFFFFF gives "-1".
                text = std::to_string(static_cast<int32_t>(number));
            } else if (type == REG_QWORD && size == sizeof(ULONGLONG)) {
                ULONGLONG number = 0;
                std::memcpy(&number, data.data(), sizeof number);
                text = std::to_string(static_cast<int64_t>(number));
            } else if (type == REG_SZ) {
                // The stored string need not end in a null; the extra zeroes
                // above end it.
                text = Utf8FromWide(reinterpret_cast<const wchar_t*>(data.data()));
            }
        }
    }
    // The key is closed on every path once it has been opened.
    RegCloseKey(key);
    return text;
}

bool WriteUserRegistryNumber(const std::string& subKey, const std::string& name, int number) {
    HKEY key = nullptr;
    // Opens the key at subKey, creating it and any missing keys above it.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(subKey).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // A negative number keeps its bits: -1 is stored as 0xFFFFFFFF, which the read turns back into
    // "-1".
    const DWORD value = static_cast<DWORD>(number);
    const bool written =
        RegSetValueExW(key, WideFromUtf8(name).c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}
