#include "platform/remote_line_address.h"

#include <cctype>
#include <cstdlib>

#include "platform/com_port_map.h"
#include "platform/ip_address_text.h"

namespace {

constexpr const char* kScheme = "rfc2217://";
constexpr std::size_t kSchemeLength = 10;

bool HostCharacterAllowed(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::string RemoteLineAddress::Text() const {
    const std::string name = CanonicalHostText(host);
    // A colon remains only in an IPv6 name, which then needs brackets so that the port's colon can
    // be told apart.
    const bool v6 = name.find(':') != std::string::npos;
    return kScheme + (v6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

bool IsRemoteLineText(const std::string& path) {
    return path.size() >= kSchemeLength && AsciiLower(path.substr(0, kSchemeLength)) == kScheme;
}

std::optional<RemoteLineAddress> ParseRemoteLineAddress(const std::string& text) {
    if (!IsRemoteLineText(text)) {
        return std::nullopt;
    }
    const std::string rest = text.substr(kSchemeLength);
    RemoteLineAddress address;
    std::size_t portAt = 0;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        // A bracketed host must be followed directly by ":" and the port; "[::1]" alone or
        // "[::1]x4001" is refused.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        address.host = rest.substr(1, close - 1);
        if (!IsIpv6AddressText(address.host)) {
            return std::nullopt;
        }
        portAt = close + 2;
    } else {
        // Without brackets the host ends at the first colon, so "fe80::1:4001" leaves ":1:4001" as
        // the port, which fails the digit check.
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        address.host = rest.substr(0, colon);
        for (const char c : address.host) {
            if (!HostCharacterAllowed(c)) {
                return std::nullopt;
            }
        }
        portAt = colon + 1;
    }
    const std::string port = rest.substr(portAt);
    // At most five digits keeps strtol small; the range check below then refuses 0 and anything
    // above 65535, such as 70000.
    if (address.host.empty() || port.empty() || port.size() > 5) {
        return std::nullopt;
    }
    for (const char c : port) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
    }
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) {
        return std::nullopt;
    }
    address.port = static_cast<uint16_t>(number);
    return address;
}

std::string RemoteLineOfComPort(int portNumber) {
    const std::string path = ComPortDevicePath(portNumber);
    if (IsRemoteLineText(path)) {
        return path;
    }
    // Otherwise the path is followed as a port-map link; a local device gives empty.
    const std::string target = ComPortLinkTarget(path);
    return IsRemoteLineText(target) ? target : std::string();
}

std::string CanonicalRemoteLineText(const std::string& text) {
    const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(text);
    return address ? address->Text() : text;
}
