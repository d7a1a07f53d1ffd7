#include "platform/com_port_map.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::mutex overridesLock;
std::map<int, std::string>& Overrides() {
    static std::map<int, std::string> overrides;
    return overrides;
}

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string ComPortMapFolder() {
    std::string folder = EnvOrEmpty("TARVIK_DOSDEVICES");
    if (!folder.empty()) {
        return folder;
    }
    std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        const std::string home = EnvOrEmpty("HOME");
        if (home.empty()) {
            return std::string();
        }
        config = home + "/.config";
    }
    return config + "/Velmora/dosdevices";
}

std::string BuiltInComPortDevice(int portNumber) {
    if (portNumber >= 1 && portNumber <= 8) {
        return "/dev/ttyS" + std::to_string(portNumber - 1);
    }
    if (portNumber >= 9 && portNumber <= 20) {
        return "/dev/ttyUSB" + std::to_string(portNumber - 9);
    }
    if (portNumber >= 21 && portNumber <= 31) {
        return "/dev/ttyACM" + std::to_string(portNumber - 21);
    }
    return std::string();
}

std::string ComPortDevicePath(int portNumber) {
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
    const std::string folder = ComPortMapFolder();
    if (!folder.empty()) {
        const std::string link = folder + "/com" + std::to_string(portNumber);
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0) {
            return link;
        }
    }
    return BuiltInComPortDevice(portNumber);
}

void OverrideComPortDevice(int portNumber, const std::string& path) {
    std::lock_guard<std::mutex> guard(overridesLock);
    if (path.empty()) {
        Overrides().erase(portNumber);
    } else {
        Overrides()[portNumber] = path;
    }
}
