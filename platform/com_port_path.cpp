/*
 * Keeps this process's COM number overrides in one map behind a mutex and consults them ahead of
 * the system's mapping.
 */
#include "platform/com_port_map.h"

#include <map>
#include <mutex>

#include "platform/system_com_port_map.h"

namespace {

std::mutex overridesLock;
std::map<int, std::string>& Overrides() {
    // Created on first use, so a call made during static initialisation still finds it built.
    static std::map<int, std::string> overrides;
    return overrides;
}

}  // namespace

std::string ComPortDevicePath(int portNumber) {
    // Numbers below 1 give empty without looking at the overrides.
    if (portNumber < 1) {
        return std::string();
    }
    {
        std::lock_guard<std::mutex> guard(overridesLock);
        const auto it = Overrides().find(portNumber);
        if (it != Overrides().end()) {
            return it->second;
        }
    }
    return SystemComPortDevice(portNumber);
}

void OverrideComPortDevice(int portNumber, const std::string& path) {
    std::lock_guard<std::mutex> guard(overridesLock);
    if (path.empty()) {
        Overrides().erase(portNumber);
    } else {
        Overrides()[portNumber] = path;
    }
}

std::string ComPortOverride(int portNumber) {
    std::lock_guard<std::mutex> guard(overridesLock);
    const auto it = Overrides().find(portNumber);
    return it != Overrides().end() ? it->second : std::string();
}
