#include "platform/com_port_map.h"

#include <windows.h>

#include <vector>

#include "platform/system_com_port_map.h"
#include "platform/win32_com_names.h"
#include "platform/win32_text.h"

namespace {

constexpr int kHighestComPort = 255;
constexpr const char* kDevicePrefix = "\\\\.\\";

}  // namespace

std::string ComPortMapFolder() {
    return std::string();
}

std::string BuiltInComPortDevice(int portNumber) {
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
