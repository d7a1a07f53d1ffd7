#include "cli/stored_settings.h"

#include <cstdlib>
#include <sstream>

#if defined(_WIN32)
#include "platform/win32_user_registry.h"
#else
#include "platform/small_file.h"
#endif

namespace {

constexpr int kDefaultSerialPort = 1;
// The wizard's settings file holds four values; anything near this size is
// not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// A stored number as the wizard wrote it; the default when it is not one.
int SerialPortFromText(const std::string& value) {
    char* end = nullptr;
    const long port = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') {
        return kDefaultSerialPort;
    }
    return static_cast<int>(port);
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

#if defined(_WIN32)

// Where QSettings keeps the wizard's settings on Windows: its native format,
// the registry, under organisation and application.
std::string WizardSettingsPath() {
    return "Software\\Velmora\\TarvikUpdater\\Settings";
}

int StoredSerialPort(const std::string& path) {
    const std::optional<std::string> value = ReadUserRegistryValue(path, "SerialPort");
    return value ? SerialPortFromText(Trim(*value)) : kDefaultSerialPort;
}

#else

std::string WizardSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config != nullptr && *config != '\0') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.config";
    }
    return folder + "/Velmora/TarvikUpdater.conf";
}

int StoredSerialPort(const std::string& path) {
    std::string content;
    if (ReadSmallFile(path, kMaxSettingsBytes, content) != SmallFileStatus::kOk) {
        return kDefaultSerialPort;
    }
    std::istringstream file(content);
    bool inSettings = false;
    for (std::string line; std::getline(file, line);) {
        line = Trim(line);
        if (!line.empty() && line.front() == '[') {
            inSettings = line == "[Settings]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSettings || equals == std::string::npos ||
            Trim(line.substr(0, equals)) != "SerialPort") {
            continue;
        }
        return SerialPortFromText(Trim(line.substr(equals + 1)));
    }
    return kDefaultSerialPort;
}

#endif
