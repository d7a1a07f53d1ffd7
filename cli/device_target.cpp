/*
 * Turns a device target into its shown name, its command-line options, a per-device log file name
 * and shell-quoted arguments. DeviceLogPath builds on Name and FileNamePart: the name is reduced
 * to file-safe characters, and when that changed it, a short SHA-256 digest of the unreduced name
 * keeps distinct devices apart.
 */
#include "cli/device_target.h"

#include <span>

#include "platform/sha256.h"
#include "platform/utf8_path.h"

namespace {

// Hexadecimal digits of the name's digest that keep device log names apart.
constexpr std::size_t kNameDigestDigits = 8;

}  // namespace

std::string DeviceTarget::Name() const {
    return port > 0 ? "COM" + std::to_string(port) : device;
}

std::vector<std::string> DeviceTarget::Arguments() const {
    if (port > 0) {
        return {"--port", std::to_string(port)};
    }
    return {"--device", device};
}

std::string FileNamePart(const std::string& name) {
    std::string part;
    bool gap = false;
    for (const char c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (!kept) {
            gap = true;
            continue;
        }
        // A '-' stands for a run of dropped characters only between kept ones, so runs at either
        // end vanish: "/dev/pts/3" gives "dev-pts-3".
        if (gap && !part.empty()) {
            part += '-';
        }
        gap = false;
        part += c;
    }
    return part.empty() ? "device" : part;
}

std::string DeviceLogPath(const std::string& logPath, const DeviceTarget& target) {
    const std::filesystem::path path = PathFromUtf8(logPath);
    std::filesystem::path name = path.stem();
    const std::string device = target.Name();
    const std::string part = FileNamePart(device);
    name += "-" + part;
    // "COM5" stays as it is and gets no digest; "/dev/pts/3" differs from "dev-pts-3", so eight
    // digest digits follow.
    if (part != device) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(device.data()),
                                             device.size());
        name += "-" + Sha256Hex(bytes).substr(0, kNameDigestDigits);
    }
    name += path.extension();
    return Utf8FromPath(path.parent_path() / name);
}

std::string ShellQuoted(const std::string& argument) {
    const bool plain =
        !argument.empty() &&
        argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_./:=+,@%") == std::string::npos;
    if (plain) {
        return argument;
    }
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'') {
            // Inside single quotes nothing is special but the quote itself, so it closes the
            // quoting, adds an escaped quote and reopens: a'b becomes 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}
