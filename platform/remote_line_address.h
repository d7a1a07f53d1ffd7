#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A serial line at a serial device server that speaks RFC 2217, addressed as
// "rfc2217://HOST:PORT": a host name, an IPv4 address or an IPv6 address in
// brackets ("rfc2217://[2001:db8::7]:4001", "rfc2217://[fe80::7%eth0]:4001"
// with a zone). It stands where a device path stands: given for a run, or as
// the target of a port-map link.
struct RemoteLineAddress {
    std::string host;  // without brackets
    uint16_t port = 0;

    // The canonical form: the scheme and host in lower case, an IPv6 address
    // compressed and in brackets, an IPv4-mapped one as its IPv4 address
    // (CanonicalHostText). Two spellings of one numeric endpoint give the same
    // text, so it also names the endpoint's lock.
    std::string Text() const;
};

// True when `path` starts with "rfc2217://" (in any case); it is then a remote
// line, valid or not, and never a device path.
bool IsRemoteLineText(const std::string& path);

// The endpoint, or nothing when `text` is not a well-formed remote-line address
// (no host, a port outside 1 to 65535, anything after the port).
std::optional<RemoteLineAddress> ParseRemoteLineAddress(const std::string& text);

// The canonical text of the remote line `text` names; `text` itself when it is
// no well-formed address.
std::string CanonicalRemoteLineText(const std::string& text);

// The remote-line address that COMn stands for (given for this run, or the
// target of its port-map link), or empty when COMn is a local device.
std::string RemoteLineOfComPort(int portNumber);
