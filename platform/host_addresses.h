#pragma once

#include <string>
#include <vector>

// The addresses that the host name or address `host` stands for, as numeric
// texts in their canonical form ("127.0.0.1", "::1"; CanonicalHostText, so
// that "::ffff:127.0.0.1" is "127.0.0.1"), sorted and each once; empty when
// the name has none or cannot be looked up now. Two spellings of one endpoint
// ("localhost", "127.0.0.1", "::ffff:127.0.0.1") share an address.
std::vector<std::string> HostAddresses(const std::string& host);
