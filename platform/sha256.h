#pragma once

#include <cstdint>
#include <span>
#include <string>

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, made by
// the system's own cryptography (libcrypto on Linux, CNG on Windows); empty
// when that fails, which never happens on a working system.
std::string Sha256Hex(std::span<const uint8_t> bytes);

// The 32 bytes of a digest as 64 lower-case hexadecimal digits.
std::string HexDigits(std::span<const uint8_t> bytes);
