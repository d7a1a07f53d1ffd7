/*
 * Maps COM numbers to Linux device paths. Links named comN in a folder chosen from the environment
 * come ahead of a fixed table of ttyS, ttyUSB and ttyACM devices. Checking that a path exists and
 * reading a link are done separately, so callers can tell a link from what it leads to.
 */
#include "platform/com_port_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system_com_port_map.h"

namespace {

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
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME's .config; with no HOME there is no
    // folder.
    if (config.empty() || config[0] != '/') {
        const std::string home = EnvOrEmpty("HOME");
        if (home.empty()) {
            return std::string();
        }
        config = home + "/.config";
    }
    return config + "/Velmora/dosdevices";
}

bool SerialDeviceExists(const std::string& devicePath) {
    struct stat st {};
    return !devicePath.empty() && stat(devicePath.c_str(), &st) == 0;
}

std::string BuiltInComPortDevice(int portNumber) {
    if (portNumber >= 1 && portNumber <= 8) {
        // Each range counts from its own first number: COM12 gives /dev/ttyUSB3, COM21
        // /dev/ttyACM0.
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

std::string SystemComPortDevice(int portNumber) {
    const std::string folder = ComPortMapFolder();
    if (!folder.empty()) {
        const std::string link = folder + "/com" + std::to_string(portNumber);
        struct stat st {};
        // lstat, not stat: a link whose target is missing, or a remote line's text, still selects
        // the link.
        if (lstat(link.c_str(), &st) == 0) {
            return link;
        }
    }
    return BuiltInComPortDevice(portNumber);
}

std::string ComPortLinkTarget(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink neither ends the text with a zero nor reports a cut, so a full buffer is taken as
    // cut and refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return std::string();
    }
    return std::string(target, static_cast<std::size_t>(length));
}
