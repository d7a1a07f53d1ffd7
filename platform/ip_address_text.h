#pragma once

#include <string>

// One text for each numeric address, so that two spellings of one endpoint
// name one device (its lock, and the check that a run does not name a device
// twice). An IPv6 address is written compressed, in lower case, without
// leading zeros, its longest run of zero groups (the first of equal runs,
// two groups at least) as "::", a zone kept as given after "%"
// ("2001:DB8:0:0:0:0:0:7" -> "2001:db8::7", "FE80::1%eth0" -> "fe80::1%eth0");
// an IPv4-mapped one is its IPv4 address ("::ffff:127.0.0.1",
// "0:0:0:0:0:ffff:7f00:1" -> "127.0.0.1"). Anything that is not an IPv6
// address (a host name, an IPv4 address) comes back in lower case.
std::string CanonicalHostText(const std::string& host);

// Whether `text` is an IPv6 address, with or without a zone ("fe80::1%eth0":
// letters, digits, '.', '-' and '_' after the '%').
bool IsIpv6AddressText(const std::string& text);

// `text` with the letters A-Z in lower case, whatever the locale.
std::string AsciiLower(std::string text);
