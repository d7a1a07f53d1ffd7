/*
 * Maps COM port numbers and DOS device names to Win32 device paths and to the kernel devices
 * behind them. A port number becomes a "\\.\COMn" path, and stripping that prefix gives the DOS
 * name. QueryDosDevice resolves a DOS name to its target, and the SERIALCOMM registry key maps it
 * back to the driver's device name. ComPortMapFolder and ComPortLinkTarget return empty strings
 * here.
 */
#include "platform/com_port_map.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "platform/system_com_port_map.h"
#include "platform/win32_com_names.h"
#include "platform/win32_text.h"

namespace {

constexpr int kHighestComPort = 255;
constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Case is folded with towupper, so "com5" matches "COM5"; names of different lengths never match.
bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ComPortMapFolder() {
    return std::string();
}

std::string BuiltInComPortDevice(int portNumber) {
    // Port 5 gives "\\.\COM5"; 0, a negative number or 256 gives an empty path.
    if (portNumber < 1 || portNumber > kHighestComPort) {
        return std::string();
    }
    return kDevicePrefix + std::string("COM") + std::to_string(portNumber);
}

std::string SystemComPortDevice(int portNumber) {
    return BuiltInComPortDevice(portNumber);
}

bool SerialDeviceExists(const std::string& devicePath) {
    if (devicePath.empty()) {
        return false;
    }
    // Either test is enough: the DOS name resolves to a target, or the full path's attributes can
    // be read.
    return !DosDeviceTarget(DosDeviceName(devicePath)).empty() ||
           GetFileAttributesW(WideFromUtf8(devicePath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string DosDeviceName(const std::string& devicePath) {
    const std::string prefix = kDevicePrefix;
    if (devicePath.compare(0, prefix.size(), prefix) == 0) {
        return devicePath.substr(prefix.size());
    }
    return devicePath;
}

std::string DosDeviceTarget(const std::string& dosName) {
    if (dosName.empty()) {
        return std::string();
    }
    const std::wstring name = WideFromUtf8(dosName);
    std::vector<wchar_t> targets(1024);
    // The buffer starts at 1024 wide characters and grows fourfold only while the call reports it
    // too small: 1024, 4096, 16384, 65536, then it gives up. Any other error returns empty at
    // once.
    for (;;) {
        const DWORD length =
            QueryDosDeviceW(name.c_str(), targets.data(), static_cast<DWORD>(targets.size()));
        if (length != 0) {
            // A list of strings, each ending in a null; the first is the one in use.
            return Utf8FromWide(targets.data());
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || targets.size() >= 65536) {
            return std::string();
        }
        targets.resize(targets.size() * 4);
    }
}

std::string SerialCommDevice(const std::string& dosName) {
    HKEY key = nullptr;
    if (dosName.empty() ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::string();
    }
    // Each value is named after the driver's device and holds the port's DOS
    // name ("\Device\Serial4" = "COM5").
    const std::wstring wanted = WideFromUtf8(dosName);
    std::string device;
    // The loop stops at the first match or when the values run out; an entry that fails to read,
    // such as one whose name is too long, is skipped rather than ending the search.
    for (DWORD index = 0; device.empty(); ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[64] = {};
        // One wide character is held back, so the zeroed array stays terminated even when a value
        // fills the rest.
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_SUCCESS && type == REG_SZ && SameNameIgnoringCase(data, wanted)) {
            device = Utf8FromWide(name);
        }
    }
    RegCloseKey(key);
    return device;
}

std::string ComPortLinkTarget(const std::string&) {
    return std::string();
}
